// Opening folders of a work tree. The tree is outside input: a link in it may
// point anywhere and a mount in it may hang (a network share, an automount),
// so a folder the program goes into on its own is opened beneath a root
// handle without passing either.
#pragma once

namespace kelvo::platform {

// A handle on folder `path` for opening and examining names relative to it;
// -1 (errno set) when it is not a folder that can be opened. Close-on-exec.
int open_root_folder(const char* path);

// Opens folder `relative` ("" or "." for the root itself, "a/b" below it)
// beneath `root_fd` for reading its entries, refusing any symbolic link on
// the way (the last name too), an absolute path or one that leaves the root
// (a form may refuse every ".."), and a folder on another mount than the
// root. -1 (errno set) when refused or not found. Close-on-exec.
int open_folder_beneath(int root_fd, const char* relative);

}  // namespace kelvo::platform
