#pragma once

#include "account/CloudBackend.h"

// The backend set-up of start-up: logs "setupFirebase", reads the backend options
// file and returns the backend to use, owned by parent. The options file is the one named
// by TAVIX_FIREBASE_OPTIONS, else <FIREBASE_FILE_NAME>.plist in the user's tavix config
// folder, else beside the executable. Without one, or with TAVIX_BACKEND=local, the local
// backend in dataFolder is used; an options file that cannot be read is reported through
// the account log and the local backend is used as well.
CloudBackend *setupBackend(const QString &dataFolder, QObject *parent = nullptr);

// Where the options file is looked for, first match wins; empty when none exists.
QString backendOptionsFile();
