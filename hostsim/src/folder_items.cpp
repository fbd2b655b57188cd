// Folder item entry points of the host stand-in: MINIMAL FOR NOW.
//
// What this file must provide, once the platform library that defines the
// FSRef, FSSpec and HFSUniStr255 records exists:
//
//   REALFSRefFromFolderItem(item, ref, leafName) -> RBBoolean
//     leafName null: true when the item's path exists and *ref now denotes
//     it; false otherwise (ref untouched).
//     leafName not null: true when the parent folder of the item exists,
//     *ref denotes that folder and *leafName holds the item's last path
//     component (the item itself need not exist); false otherwise.
//   REALFSSpecFromFolderItem(spec, item) -> RBBoolean
//     true when *spec was filled for the item's path; false otherwise.
//
// Both begin with enterFolderItemEntry (call counting, the outside-a-call
// fault, failEntryPoint: a failing call returns false at once) and find the
// item with liveFolderItem (nil or an unknown reference is a fault and gives
// false). They must not throw. The item's absolute path is
// FolderItemRecord::path. The rest of the host reaches this file only
// through addFolderItemEntryPoints (folder_items.h).
//
// Until then both entry points answer false for every item: a plugin sees a
// host that cannot turn folder items into platform references.
#include "folder_items.h"

namespace hostsim::detail {
namespace {

RBBoolean FSRefFromFolderItem(REALfolderItem item, struct FSRef* ref, struct HFSUniStr255* leafName) {
    (void)ref;
    (void)leafName;
    if (enterFolderItemEntry(FolderEntry::FSRef)) return 0;
    if (liveFolderItem(item, RB_ENTRY_FSREF_FROM_FOLDER_ITEM) == nullptr) return 0;
    return 0;
}

RBBoolean FSSpecFromFolderItem(struct FSSpec* spec, REALfolderItem item) {
    (void)spec;
    if (enterFolderItemEntry(FolderEntry::FSSpec)) return 0;
    if (liveFolderItem(item, RB_ENTRY_FSSPEC_FROM_FOLDER_ITEM) == nullptr) return 0;
    return 0;
}

}  // namespace

void addFolderItemEntryPoints(REALproc procs[2]) {
    procs[0] = reinterpret_cast<REALproc>(&FSRefFromFolderItem);
    procs[1] = reinterpret_cast<REALproc>(&FSSpecFromFolderItem);
}

}  // namespace hostsim::detail
