#include "io/std_streams.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>

// The Universal CRT has it (as MSVC's headers say); MinGW-w64's headers lack it.
#if defined(__MINGW32__)
extern "C" _invalid_parameter_handler __cdecl _set_thread_local_invalid_parameter_handler(_invalid_parameter_handler);
#endif
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace corvant {

#if defined(_WIN32)

namespace {

void __cdecl ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, std::uintptr_t) {}

// The handle behind the C runtime's descriptor (1 or 2), or nullptr when the
// descriptor is not open or has no stream (a program without a console).
HANDLE stream_handle(StdStream stream) noexcept {
    // The C runtime reports a descriptor that is not open to its invalid
    // parameter handler, which by default ends the process: silence it for
    // this one call, on this thread only (as the interpreter does).
    const _invalid_parameter_handler previous = _set_thread_local_invalid_parameter_handler(ignore_invalid_parameter);
    const std::intptr_t handle = _get_osfhandle(stream == StdStream::output ? 1 : 2);
    _set_thread_local_invalid_parameter_handler(previous);
    // -1: not open; -2: open but with no stream behind it.
    if (handle == -1 || handle == -2 || handle == 0) return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

WriteAttempt failure(DWORD code) noexcept {
    if (code == ERROR_INVALID_HANDLE) return {WriteAttempt::Kind::no_stream};
    // A failure always carries a code (0 would read as success).
    return {WriteAttempt::Kind::failed, 0, static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT)};
}

// A console takes wide-character text: the bytes are UTF-8, converted to
// UTF-16 a chunk at a time, the chunk ending on a whole character.
WriteAttempt write_console(HANDLE console, const char* data, std::size_t size) noexcept {
    constexpr std::size_t kChunk = 4096;
    std::size_t take = size < kChunk ? size : kChunk;
    if (take < size) {
        std::size_t cut = take;
        // data[cut] continuing a character (10xxxxxx): end the chunk before it starts.
        while (cut + 3 > take && cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0u) == 0x80u) --cut;
        if (cut > 0) take = cut;
    }
    // Each UTF-8 byte gives at most one UTF-16 unit (invalid bytes U+FFFD).
    wchar_t wide[kChunk];
    const int units = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(take), wide, static_cast<int>(kChunk));
    if (units <= 0) return failure(GetLastError());
    DWORD done = 0;
    while (done < static_cast<DWORD>(units)) {
        DWORD wrote = 0;
        if (!WriteConsoleW(console, wide + done, static_cast<DWORD>(units) - done, &wrote, nullptr)) {
            if (done == 0) return failure(GetLastError());
            break;
        }
        if (wrote == 0) break;
        done += wrote;
    }
    if (done == static_cast<DWORD>(units)) return {WriteAttempt::Kind::wrote, take};
    // Part of the chunk: the bytes of the characters that reached the console.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(done), nullptr, 0, nullptr, nullptr);
    const std::size_t count = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
    return {WriteAttempt::Kind::wrote, count < take ? count : take};
}

}  // namespace

WriteAttempt write_once(StdStream stream, const char* data, std::size_t size) noexcept {
    const HANDLE handle = stream_handle(stream);
    if (handle == nullptr) return {WriteAttempt::Kind::no_stream};
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return write_console(handle, data, size);
    constexpr std::size_t kMost = std::size_t{1} << 30;
    DWORD wrote = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size < kMost ? size : kMost), &wrote, nullptr)) {
        return failure(GetLastError());
    }
    return {WriteAttempt::Kind::wrote, wrote};
}

namespace {

std::string system_message(int code) {
    wchar_t wide[512];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide, 512, nullptr);
    if (length == 0) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace

#else

WriteAttempt write_once(StdStream stream, const char* data, std::size_t size) noexcept {
    const ssize_t n = ::write(stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO, data, size);
    if (n >= 0) return {WriteAttempt::Kind::wrote, static_cast<std::size_t>(n)};
    if (errno == EINTR) return {WriteAttempt::Kind::interrupted};
    if (errno == EBADF) return {WriteAttempt::Kind::no_stream};
    return {WriteAttempt::Kind::failed, 0, errno};
}

namespace {

std::string system_message(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(code, buffer, sizeof buffer);
#else
    return ::strerror_r(code, buffer, sizeof buffer) == 0 ? std::string(buffer) : std::string();
#endif
}

}  // namespace

#endif

int write_all(StdStream stream, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const WriteAttempt attempt = write_once(stream, data, size);
        switch (attempt.kind) {
            case WriteAttempt::Kind::wrote:
                if (attempt.count == 0) return kZeroWrite;
                data += attempt.count;
                size -= attempt.count;
                break;
            case WriteAttempt::Kind::interrupted: break;
            case WriteAttempt::Kind::no_stream: return 0;
            case WriteAttempt::Kind::failed: return attempt.code;
        }
    }
    return 0;
}

std::string describe_write_error(int error) {
    if (error == kZeroWrite) return "failed to write the buffered data";
    std::string text = system_message(error);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    if (text.empty()) text = "Unknown error " + std::to_string(error);
    return text + " (os error " + std::to_string(error) + ")";
}

}  // namespace corvant
