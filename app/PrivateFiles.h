#pragma once

#include <QString>

// What Tavix keeps on disk (prompts, answers, the account's records, cached pictures) is its
// user's alone: folders 0700, files 0600, whatever the session's umask says.
namespace PrivateFiles {

// From here on, every folder and file the process makes is its user's alone (umask 077).
// Called first thing in main, before anything makes a file.
void restrictNewFiles();

// Why this data folder may not hold the user's data: another user owns it, or other users
// may write in it. Empty when it is fine, or does not exist yet (it is then made private).
QString folderProblem(const QString &folder);

// Makes an existing folder 0700 or file 0600, as earlier versions did not. Symbolic links and
// what other users own are left alone; a missing path is no error.
void restrict(const QString &path);
// The same for a folder that is wholly the app's, and everything in it.
void restrictTree(const QString &folder);

} // namespace PrivateFiles
