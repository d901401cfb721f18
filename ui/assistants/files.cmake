# The assistants window: the editor and its list items.
list(APPEND TAVIX_QML_FILES
  assistants/AgentView.qml
  assistants/AgentFormView.qml
  assistants/AgentModelSection.qml
  assistants/AgentCreativitySection.qml
  assistants/AgentItemView.qml
  assistants/AgentFieldFrame.qml
  assistants/AgentButton.qml
  assistants/Symbol.qml
)
list(APPEND TAVIX_QML_SINGLETONS assistants/AgentTheme.qml)
list(APPEND TAVIX_QML_SOURCES assistants/AgentEditorModel.h assistants/AgentEditorModel.cpp)
list(APPEND TAVIX_UI_LIBS tavix_logger)
# The generated type registration includes the headers by their bare names.
include_directories(${CMAKE_CURRENT_LIST_DIR})
