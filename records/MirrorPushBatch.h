#pragma once

#include "core/MirrorTransport.h"
#include "records/MirrorDocuments.h"

#include <optional>

class MirrorOutbox;

// The records that go up in one atomic commit: taken from the outbox parents first, as many
// as the transport's limits allow.
struct MirrorPushBatch {
    QList<MirrorDocuments::Outgoing> records;
    QList<MirrorDocument> documents;

    // The next batch; empty when nothing is left to send; none when the outbox cannot be read
    // (`error`). Entries whose copy the cloud holds already are settled on the way, and so are
    // those too large for any document, which stay on this computer only.
    static std::optional<MirrorPushBatch> next(MirrorOutbox &outbox,
                                               const MirrorDocuments &documents,
                                               const MirrorLimits &limits, QString *error);
    // The batch reached the cloud: its records are known there and leave the outbox, unless
    // changed again while on their way.
    void settle(MirrorOutbox &outbox) const;
};
