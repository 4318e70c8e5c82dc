#include "platform/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvant::platform {

bool named_mutex_exists(const wchar_t* name) {
#ifdef _WIN32
    // The handle is never closed: the name lives exactly as long as this process.
    HANDLE handle = CreateMutexW(nullptr, FALSE, name);
    (void)handle;
    return GetLastError() == ERROR_ALREADY_EXISTS;
#else
    (void)name;
    return false;
#endif
}

} // namespace orvant::platform
