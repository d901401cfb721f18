#pragma once

#include <QString>

class TavixApp;

// Opens the app's store; a store that cannot be opened is explained in a window that offers
// what can be done (recover the chats that can still be read, start empty, quit), and the
// choice is carried out. Returns whether the store is open.
bool openStoreAsking(TavixApp &app, const QString &dataFolder, const QString &picture);
