#pragma once

#include <QObject>

/// Tells when the desktop's secret store may answer a lookup differently than before: a
/// collection was unlocked or locked, an item was stored, changed or deleted, or a store came onto
/// the session bus. Signals arrive on the main thread.
class SecretStoreWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    /// Read the store again to know what changed.
    void changed();
};
