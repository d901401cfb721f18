list(APPEND TAVIX_QML_FILES
  chat/MainView.qml
  chat/MainContentView.qml
  chat/ChatSidebar.qml
  chat/ChatItemView.qml
  chat/InsufficientBalanceView.qml
  chat/Pill.qml
  chat/ChatInputView.qml
  chat/TXTextEditor.qml
  chat/LoadingAnimationView.qml
  chat/PlainButton.qml
  chat/Divider.qml
  chat/SaveProblemBanner.qml
  # The picker belongs to the assistants views but is part of the composer.
  assistants/AgentPickerView.qml
  assistants/AgentDropdownItem.qml
)
list(APPEND TAVIX_QML_SINGLETONS chat/Theme.qml)
list(APPEND TAVIX_QML_SOURCES
  chat/AppState.h chat/AppState.cpp
  chat/ChatRules.h chat/ChatRules.cpp
  chat/PromptMetrics.h chat/PromptMetrics.cpp
  chat/SymbolIcon.h chat/SymbolIcon.cpp
  chat/Icons.h chat/Icons.cpp
  chat/DataImage.h chat/DataImage.cpp
)
list(APPEND TAVIX_UI_LIBS tavix_shell)
