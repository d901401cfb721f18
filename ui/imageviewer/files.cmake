# Image viewer windows. The zoom state (ImageViewerContentView) is compiled into the
# tavix_messages library so tests link it without the QML module.
list(APPEND TAVIX_QML_SOURCES imageviewer/ImageViewers.h imageviewer/ImageViewers.cpp)
list(APPEND TAVIX_QML_FILES imageviewer/ImageViewerWindow.qml imageviewer/ImageViewerView.qml)
