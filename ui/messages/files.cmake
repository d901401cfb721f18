# Message display: rows, markdown content, code cards, actions, citations, and the
# conversation pane (chat/ConversationView.qml).
include(${CMAKE_CURRENT_LIST_DIR}/lib.cmake)
list(APPEND TAVIX_UI_LIBS tavix_messages Qt6::Network)
list(APPEND TAVIX_QML_SOURCES
  messages/MessageTypes.h
  messages/MessageStyle.h messages/MessageStyle.cpp
  messages/MessageActions.h messages/MessageActions.cpp
  messages/MessageListModel.h messages/MessageListModel.cpp
  messages/ImageBytesItem.h messages/ImageBytesItem.cpp
)
list(APPEND TAVIX_QML_FILES
  messages/MessageRowView.qml
  messages/MessageContentView.qml
  messages/MarkdownBlockView.qml
  messages/RichTextView.qml
  messages/CodeBlockView.qml
  messages/MessageActionsView.qml
  messages/AnnotationView.qml
  messages/MessageImageStrip.qml
  messages/MirelAgentAvatar.qml
  chat/ConversationView.qml
)
