# Transient notices laid over a view.
list(APPEND TAVIX_QML_FILES app/ToastView.qml app/ToastOverlay.qml)
list(APPEND TAVIX_QML_SOURCES ../app/ToastModifier.h ../app/ToastModifier.cpp)
# The generated type registration includes the headers by their bare names.
include_directories(${CMAKE_SOURCE_DIR}/app)
