// Loading a filter module at run time and resolving its seven entry points by name.
#include "KernelHost.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

void setReason(char* error, std::size_t errorSize, const char* what, const char* detail)
{
    if (error == nullptr || errorSize == 0)
        return;
    // snprintf cuts a long reason to fit and still terminates it. A detail is joined with a colon,
    // as in "the module lacks the entry point: fltSave"; without one, the text stands alone.
    std::snprintf(error, errorSize, "%s%s%s", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
}

// Object pointers from dlsym become function pointers through memcpy: a direct cast between the
// two kinds is not portable C++ and draws warnings.
template <typename Function>
bool resolve(void* handle, const char* name, Function* target)
{
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        return false;
    // The memcpy below copies exactly one object pointer into the target, so the two sizes must
    // match.
    static_assert(sizeof(Function) == sizeof(void*), "function and object pointers differ in size");
    std::memcpy(target, &symbol, sizeof symbol);
    return true;
}

}   // namespace

extern "C" {

int kernelLoadFilter(const char* path, FilterModule* module, char* error, std::size_t errorSize)
{
    // Clearing the text first means a successful load leaves an empty reason, not one from an
    // earlier attempt.
    if (error != nullptr && errorSize != 0)
        error[0] = '\0';
    if (module == nullptr) {
        setReason(error, errorSize, "no module record given", nullptr);
        return 0;
    }
    *module = FilterModule{};
    if (path == nullptr) {
        setReason(error, errorSize, "no module path given", nullptr);
        return 0;
    }
    // Local binding keeps one module's symbols from answering for another's.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds the module's undefined functions during dlopen, so one that cannot be
    // resolved fails here and not in the middle of a later call. dlerror must be read before any
    // other dl call replaces its message.
    if (handle == nullptr) {
        setReason(error, errorSize, "cannot load the module", dlerror());
        return 0;
    }
    // The pointers are gathered in a local record and copied out only once all seven are found, so
    // the caller never sees a half-filled module.
    FilterModule loaded{};
    loaded.moduleHandle = handle;
    const char* missing = nullptr;
    // The chain stops at the first name that does not resolve, so only that one is reported even
    // if several are absent.
    if (!resolve(handle, "fltInfo", &loaded.fltInfo))
        missing = "fltInfo";
    else if (!resolve(handle, "fltLoad", &loaded.fltLoad))
        missing = "fltLoad";
    else if (!resolve(handle, "fltLoadBuffer", &loaded.fltLoadBuffer))
        missing = "fltLoadBuffer";
    else if (!resolve(handle, "fltEnumDimensions", &loaded.fltEnumDimensions))
        missing = "fltEnumDimensions";
    else if (!resolve(handle, "fltGetDimension", &loaded.fltGetDimension))
        missing = "fltGetDimension";
    else if (!resolve(handle, "fltSave", &loaded.fltSave))
        missing = "fltSave";
    else if (!resolve(handle, "fltSaveBuffer", &loaded.fltSaveBuffer))
        missing = "fltSaveBuffer";
    if (missing != nullptr) {
        setReason(error, errorSize, "the module lacks the entry point", missing);
        // On this path the handle exists only in the local record, so it must be released before
        // returning.
        dlclose(handle);
        return 0;
    }
    *module = loaded;
    return 1;
}

// Entry points copied out of the record dangle once the module is unmapped. Clearing the record
// makes a second call do nothing.
void kernelUnloadFilter(FilterModule* module)
{
    if (module == nullptr)
        return;
    if (module->moduleHandle != nullptr)
        dlclose(module->moduleHandle);
    *module = FilterModule{};
}

}   // extern "C"
