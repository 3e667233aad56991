/*
 * Makes the InternalError type on first need, builds errors of that type, and turns one that comes
 * back from Python into a native failure again. The type lives in a global that owns its
 * reference, so callers get a borrowed pointer that stays valid.
 */
#include "internal_error.hpp"

#include <unistd.h>

#include <cerrno>

#include "io/fd_write.hpp"
#include "io/internal_failure.hpp"
#include "text.hpp"

namespace corvant::py {

namespace {

// Never released: one type object for the whole process.
PyObject* internal_error_object = nullptr;

constexpr const char kName[] = "corvant._native.InternalError";
constexpr const char kDoc[] =
    "Raised when corvant's native code, called from Python, fails unexpectedly.\n\n"
    "Like SystemExit it derives from BaseException, not Exception, so that it\n"
    "normally propagates all the way up and makes the interpreter exit.";

constexpr const char kNoValueMessage[] = "an internal failure came back from Python code";

}  // namespace

PyObject* internal_error_type() noexcept {
    if (internal_error_object != nullptr) return internal_error_object;
    PyObject* made = PyErr_NewExceptionWithDoc(kName, kDoc, PyExc_BaseException, nullptr);
    if (made == nullptr) return nullptr;
    // Making the type can run Python code that lets another thread make it first.
    if (internal_error_object != nullptr) {
        // Keeps the type stored first, so that the whole process shares a single InternalError.
        Py_DECREF(made);
    } else {
        internal_error_object = made;
    }
    return internal_error_object;
}

PyObject* internal_error_type_if_made() noexcept { return internal_error_object; }

PyError internal_error(const std::string& message) {
    PyObject* type = internal_error_type();
    // The failed creation left its own error pending; that one is returned instead.
    if (type == nullptr) return PyError::fetch_set();
    return PyError::with_message(type, message);
}

void resume_internal_error(PyRef type, PyRef value, PyRef traceback) {
    std::string message = kNoValueMessage;
    if (value) {
        PyRef text = PyRef::steal(PyObject_Str(value.get()));
        if (text) {
            message = str_text(text.get());
        } else {
            // A failing str() must not leave its error pending; the default message is used.
            PyErr_Clear();
        }
    }
    static constexpr char kLines[] =
        "corvant: resuming an internal failure after an InternalError was taken from Python code\n"
        "Python stack trace below:\n";
    // The size leaves out the terminating NUL. A result of 0 is success, a negative one has no
    // system error to describe, and a positive one is an errno value.
    int error = write_fully(STDERR_FILENO, kLines, sizeof kLines - 1);
    // No usable standard error (EBADF): the lines are dropped silently.
    if (error != 0 && error != EBADF) {
        raise_internal_failure("failed printing to stderr: " +
                               (error < 0 ? std::string("failed to write the buffered data") : describe_os_error(error)));
    }
    // Restoring takes over all three references, which is why the message was copied out earlier.
    // Printing then clears the error again, so the native failure unwinds with nothing pending.
    PyErr_Restore(type.release(), value.release(), traceback.release());
    PyErr_PrintEx(0);
    raise_internal_failure_quietly(message);
}

}  // namespace corvant::py
