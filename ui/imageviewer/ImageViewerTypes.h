#pragma once

// The image viewer's plain C++ state, made known to QML.
#include "ImageViewerState.h"

#include <QtQml/qqml.h>

struct ForeignImageViewerState {
    Q_GADGET
    QML_FOREIGN(ImageViewerState)
    QML_NAMED_ELEMENT(ImageViewerState)
    QML_UNCREATABLE("Created when an image is opened")
};
