// A compiled script, ready to run against the plugin loaded in a host.
#pragma once

#include "ast.h"
#include "value.h"

#include <memory>
#include <string>
#include <vector>

namespace rbscript {

struct CompiledProgram;   // compile.cpp

class Script {
public:
    // Resolves every name of the program against the host's registrations
    // and the built-ins; throws CompileError.
    Script(Runtime& rt, const Program& program);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Runs the top-level statements. Throws RuntimeError or ScriptException.
    void run();

private:
    Runtime& rt_;
    std::unique_ptr<CompiledProgram> code_;
};

}  // namespace rbscript
