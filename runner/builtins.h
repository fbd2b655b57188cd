// The built-in functions and the built-in classes MemoryBlock, FolderItem
// and BinaryStream.
#pragma once

#include "value.h"

#include <string>
#include <vector>

namespace rbscript {

enum class Builtin {
    Print, Len, LenB, Str, Val, Hex, ChrB, AscB, MidB, LeftB, RightB, InStrB,
    EncodeHex, DecodeHex, Microseconds, GetFolderItem, Args, ArgCount, TemporaryFolder
};

struct BuiltinInfo {
    const char* name;
    Builtin id;
    int minArgs, maxArgs;
    bool isSub;   // has no value
};

const BuiltinInfo* findBuiltin(const std::string& key);
Val callBuiltin(Runtime& rt, Builtin id, std::vector<Val>& args);

enum class Member {
    None,
    // MemoryBlock
    Size, Byte, StringValue,
    // FolderItem
    Exists, Name, NativePath, Child, Parent, Delete, OpenAsBinaryFile, CreateBinaryFile,
    // BinaryStream
    Read, Write, Length, Position, EOF_, Close
};

// The member of a built-in class named key, or None.
Member findMember(VK kind, const std::string& key);
// The argument counts of a member, and whether it has no value.
void memberShape(Member m, int* minArgs, int* maxArgs, bool* isSub);
// Reads or calls a member. `statement`: the value is not used.
Val getMember(Runtime& rt, const Val& base, Member m, const std::string& name, std::vector<Val>& args,
              bool statement);
// Assigns to a member (Byte(i), Position).
void setMember(Runtime& rt, const Val& base, Member m, const std::string& name, std::vector<Val>& args,
               Val value);

// The text of a value as Print and Str show it; fails for objects.
std::string displayText(Runtime& rt, const Val& v);

}  // namespace rbscript
