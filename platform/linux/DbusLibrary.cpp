/*
 * Finds the system's D-Bus library at run time and fills a DbusLibrary's table of function
 * pointers from it, once per process. The first call to get() opens the library and looks up each
 * entry point by name; every later call returns the same table, or null if the library could not
 * be opened or any entry point was missing.
 */
#include "platform/linux/DbusLibrary.h"

#include <dlfcn.h>

namespace pendulum::platform
{
namespace
{
// Looks up one symbol and stores it in the member, cast to that member's function-pointer type;
// true only when the symbol was found.
template <typename Function>
bool find(void* library, const char* name, Function& entry) noexcept
{
    entry = reinterpret_cast<Function>(dlsym(library, name));
    return entry != nullptr;
}

bool load(DbusLibrary& d) noexcept
{
    // The runtime's own name: a system with only the development link has no other.
    void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    // The table was value-initialised, so every pointer is still null here; false makes get()
    // return null.
    if (library == nullptr)
        return false;
    // The && chain stops at the first name not found, so the members after it are never looked up
    // and stay null; one missing entry point is enough for get() to refuse the whole table.
    const bool complete =
        find(library, "dbus_error_init", d.errorInit) && find(library, "dbus_error_free", d.errorFree)
        && find(library, "dbus_error_is_set", d.errorIsSet) && find(library, "dbus_bus_get_private", d.busGetPrivate)
        && find(library, "dbus_connection_open_private", d.connectionOpenPrivate)
        && find(library, "dbus_bus_register", d.busRegister) && find(library, "dbus_bus_request_name", d.busRequestName)
        && find(library, "dbus_connection_set_exit_on_disconnect", d.connectionSetExitOnDisconnect)
        && find(library, "dbus_connection_close", d.connectionClose) && find(library, "dbus_connection_unref", d.connectionUnref)
        && find(library, "dbus_connection_read_write", d.connectionReadWrite)
        && find(library, "dbus_connection_pop_message", d.connectionPopMessage)
        && find(library, "dbus_connection_send", d.connectionSend) && find(library, "dbus_connection_flush", d.connectionFlush)
        && find(library, "dbus_connection_send_with_reply_and_block", d.connectionSendWithReplyAndBlock)
        && find(library, "dbus_message_new_method_call", d.messageNewMethodCall)
        && find(library, "dbus_message_new_method_return", d.messageNewMethodReturn)
        && find(library, "dbus_message_new_error", d.messageNewError) && find(library, "dbus_message_unref", d.messageUnref)
        && find(library, "dbus_message_append_args", d.messageAppendArgs)
        && find(library, "dbus_message_get_args", d.messageGetArgs) && find(library, "dbus_message_get_type", d.messageGetType)
        && find(library, "dbus_message_get_interface", d.messageGetInterface)
        && find(library, "dbus_message_get_member", d.messageGetMember) && find(library, "dbus_message_iter_init", d.iterInit)
        && find(library, "dbus_message_iter_init_append", d.iterInitAppend)
        && find(library, "dbus_message_iter_get_arg_type", d.iterGetArgType)
        && find(library, "dbus_message_iter_recurse", d.iterRecurse)
        && find(library, "dbus_message_iter_get_basic", d.iterGetBasic)
        && find(library, "dbus_message_iter_open_container", d.iterOpenContainer)
        && find(library, "dbus_message_iter_append_basic", d.iterAppendBasic)
        && find(library, "dbus_message_iter_close_container", d.iterCloseContainer);
    // Kept loaded either way: what it registered on loading stays valid.
    return complete;
}
} // namespace

const DbusLibrary* DbusLibrary::get() noexcept
{
    static DbusLibrary library {};
    // A function-local static is initialised once, even with several threads calling at once, so
    // load runs a single time; a failed load is not retried later in the process.
    static const bool loaded = load(library);
    // Callers must check for null before using any entry point.
    return loaded ? &library : nullptr;
}
} // namespace pendulum::platform
