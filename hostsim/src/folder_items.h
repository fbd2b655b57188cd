// The seam between the host stand-in and its folder item entry points.
//
// folder_items.cpp provides the two entry points through which a plugin
// turns a folder item into a platform file reference; the rest of the host
// knows them only through addFolderItemEntryPoints. What folder_items.cpp
// may use from the host is declared here and nothing more.
#pragma once

#include <rbplugin/rb_plugin.h>

#include <filesystem>

namespace hostsim {

// What REALfolderItem points to: one folder item, by absolute path (which
// need not exist).
struct FolderItemRecord {
    std::filesystem::path path;
};

namespace detail {

// Installs REALFSRefFromFolderItem and REALFSSpecFromFolderItem: sets
// procs[0] and procs[1] to them.
void addFolderItemEntryPoints(REALproc procs[2]);

// For the entry points' bodies. Each entry point begins with
// enterFolderItemEntry, which counts the call, records a fault when it comes
// from outside a handler call and answers whether this call is to fail
// (Host::failEntryPoint); then finds its item with liveFolderItem, which
// records a fault and gives null for nil or an unknown reference. Nothing
// here throws, and the bodies must not throw either (they run in the
// plugin's C frames).
enum class FolderEntry { FSRef, FSSpec };
bool enterFolderItemEntry(FolderEntry which);
const FolderItemRecord* liveFolderItem(REALfolderItem item, const char* entryName);
void recordFault(const char* message);

}  // namespace detail
}  // namespace hostsim
