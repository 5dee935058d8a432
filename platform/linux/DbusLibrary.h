#pragma once

#include <cstdint>

namespace pendulum::platform
{
/**
    The few entry points of the system's D-Bus library (libdbus-1.so.3) this project uses, found
    at run time: neither the plugin nor its helper needs the library to load, and a system without
    it only goes without what needs the bus. The types are the library's, declared here by their
    documented layout; the library is never unloaded once found.

    Threads: get() from any thread (loaded once). The entry points follow the library's own rules:
    one thread per private connection.
*/
struct DbusLibrary
{
    struct Connection;
    struct Message;
    /** DBusError: two texts, a word of flags and a pointer, as the library lays it out. */
    struct Error
    {
        const char* name = nullptr;
        const char* message = nullptr;
        unsigned int flags = 0;
        void* padding = nullptr;
    };
    /** DBusMessageIter: opaque, of the library's size (72 bytes on 64-bit systems), with room to spare. */
    struct alignas(8) Iterator
    {
        unsigned char opaque[128];
    };

    static constexpr int systemBus = 1; // DBUS_BUS_SYSTEM
    static constexpr int typeInvalid = 0;
    static constexpr int typeInt32 = 'i';
    static constexpr int typeUint32 = 'u';
    static constexpr int typeInt64 = 'x';
    static constexpr int typeUint64 = 't';
    static constexpr int typeString = 's';
    static constexpr int typeVariant = 'v';
    static constexpr int messageMethodCall = 1;

    void (*errorInit)(Error*);
    void (*errorFree)(Error*);
    unsigned int (*errorIsSet)(const Error*);
    Connection* (*busGetPrivate)(int bus, Error*);
    Connection* (*connectionOpenPrivate)(const char* address, Error*);
    unsigned int (*busRegister)(Connection*, Error*);
    int (*busRequestName)(Connection*, const char* name, unsigned int flags, Error*);
    void (*connectionSetExitOnDisconnect)(Connection*, unsigned int);
    void (*connectionClose)(Connection*);
    void (*connectionUnref)(Connection*);
    unsigned int (*connectionReadWrite)(Connection*, int timeoutMs);
    Message* (*connectionPopMessage)(Connection*);
    unsigned int (*connectionSend)(Connection*, Message*, std::uint32_t* serial);
    void (*connectionFlush)(Connection*);
    Message* (*connectionSendWithReplyAndBlock)(Connection*, Message*, int timeoutMs, Error*);
    Message* (*messageNewMethodCall)(const char* destination, const char* path, const char* interface, const char* method);
    Message* (*messageNewMethodReturn)(Message*);
    Message* (*messageNewError)(Message*, const char* name, const char* text);
    void (*messageUnref)(Message*);
    unsigned int (*messageAppendArgs)(Message*, int firstType, ...);
    unsigned int (*messageGetArgs)(Message*, Error*, int firstType, ...);
    int (*messageGetType)(Message*);
    const char* (*messageGetInterface)(Message*);
    const char* (*messageGetMember)(Message*);
    unsigned int (*iterInit)(Message*, Iterator*);
    void (*iterInitAppend)(Message*, Iterator*);
    int (*iterGetArgType)(Iterator*);
    void (*iterRecurse)(Iterator*, Iterator*);
    void (*iterGetBasic)(Iterator*, void*);
    unsigned int (*iterOpenContainer)(Iterator*, int type, const char* signature, Iterator*);
    unsigned int (*iterAppendBasic)(Iterator*, int type, const void*);
    unsigned int (*iterCloseContainer)(Iterator*, Iterator*);

    /** The library with every entry point found, or null where it is missing. */
    static const DbusLibrary* get() noexcept;
};
} // namespace pendulum::platform
