import QtQuick
import Tavix

// The shared field look of the form: a soft control background in a rounded, thinly
// outlined rectangle.
Rectangle {
    radius: AgentTheme.fieldRadius
    color: AgentTheme.alpha(AgentTheme.controlBackground, AgentTheme.fieldOpacity)
    border.width: 1
    border.color: AgentTheme.alpha(AgentTheme.secondaryText, AgentTheme.fieldStrokeOpacity)
}
