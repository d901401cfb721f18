list(APPEND TAVIX_QML_FILES chat/MainView.qml)
