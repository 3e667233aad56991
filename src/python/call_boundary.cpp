/*
 * Carries failures both ways across the boundary between native code and Python. A native failure
 * unwinds as a C++ exception to call_edge, where error_from_current_exception turns it into a
 * PyError and finish_call hands that error, or the finished result, to the interpreter. Going the
 * other way, resume_internal_error prints an InternalError taken from Python and raises it again
 * as a native failure. Both directions rely on one lazily made exception type, held in a global.
 */
#include "call_boundary.hpp"

#include <cassert>
#include <exception>
#include <new>

#include "io/internal_failure.hpp"
#include "io/std_streams.hpp"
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

// The process's InternalError type (borrowed), made on first need. Empty with
// the interpreter's error pending when it cannot be made; tried again later.
BorrowedRef internal_error_type() noexcept {
    if (internal_error_object != nullptr) return BorrowedRef(internal_error_object);
    PyObject* made = PyErr_NewExceptionWithDoc(kName, kDoc, PyExc_BaseException, nullptr);
    if (made == nullptr) return BorrowedRef();
    // Making the type can run Python code that lets another thread make it first.
    if (internal_error_object != nullptr) {
        // The first type stored wins and the duplicate is dropped, because is_internal_error_type
        // compares by address and a second type would not be recognised.
        Py_DECREF(made);
    } else {
        internal_error_object = made;
    }
    return BorrowedRef(internal_error_object);
}

// Writes the diagnostic line for a foreign exception that reached the edge.
void report_foreign_exception(const std::string& message) noexcept {
    // Building the line allocates and may throw; the report is then given up, so that the caller
    // can still return its error.
    try {
        std::string line = "corvant: internal failure: " + message + " (unexpected exception at the edge of a call)\n";
        (void)write_all(StdStream::error, line.data(), line.size());
    } catch (...) {
    }
}

std::string message_or_generic(const char* text) { return *text ? std::string(text) : kGenericFailureMessage; }

}  // namespace

void internal_failure(const std::string& message, std::source_location where) {
    raise_internal_failure(message, where);
}

void api_failure(std::source_location where) {
    // Printing also clears the pending error, so none is left set while the failure unwinds to the
    // call edge.
    PyErr_Print();
    raise_internal_failure("Python API call failed", where);
}

PyError internal_error(std::string_view message) {
    BorrowedRef type = internal_error_type();
    if (!type) return PyError::fetch_set();
    return PyError::with_message(type.get(), std::string(message));
}

bool is_internal_error_type(PyObject* type) noexcept {
    return internal_error_object != nullptr && type == internal_error_object;
}

void resume_internal_error(ErrorTriple taken) {
    std::string message = kNoValueMessage;
    // The text is read now because the value's reference is given away before the failure is
    // raised.
    if (taken.value) {
        OwnedRef text = OwnedRef::steal(PyObject_Str(taken.value.get()));
        if (text) {
            message = str_text(text.get());
        } else {
            // When str() fails, the default message stands and the secondary error is discarded.
            PyErr_Clear();
        }
    }
    static constexpr char kLines[] =
        "corvant: resuming an internal failure after an InternalError was taken from Python code\n"
        "Python stack trace below:\n";
    // No usable standard error: the lines are dropped silently (write_all).
    if (const int error = write_all(StdStream::error, kLines, sizeof kLines - 1); error != 0) {
        raise_internal_failure("failed printing to stderr: " + describe_write_error(error));
    }
    PyErr_Restore(taken.type.release(), taken.value.release(), taken.traceback.release());
    PyErr_PrintEx(0);
    raise_internal_failure_quietly(message);
}

PyError detail::error_from_current_exception() noexcept {
    try {
        try {
            // Rethrowing lets the handlers below sort the exception by type. The outer try catches
            // what they throw themselves, such as a failed string allocation.
            throw;
        } catch (const InternalFailure& failure) {
            return internal_error(message_or_generic(failure.what()));
        } catch (const std::bad_alloc&) {
            // bad_alloc is also a std::exception, so this handler must precede the next one, or
            // memory exhaustion would become InternalError.
            return PyError::no_memory();
        } catch (const std::exception& foreign) {
            report_foreign_exception(foreign.what());
            return internal_error(message_or_generic(foreign.what()));
        } catch (...) {
            report_foreign_exception(kGenericFailureMessage);
            return internal_error(kGenericFailureMessage);
        }
    } catch (...) {
        return PyError::no_memory();  // only allocating the message can fail here
    }
}

PyObject* detail::finish_call(Result<OwnedRef>& outcome) noexcept {
    PyObject* result = nullptr;
    if (outcome.ok()) {
        result = outcome.value().release();
    } else {
        std::move(outcome.error()).restore();
    }
    // A result gives true ^ false and an error gives false ^ true, so both pass; NULL with nothing
    // pending gives true ^ true, which fails.
    assert((PyErr_Occurred() == nullptr) ^ (result == nullptr));
    return result;
}

}  // namespace corvant::py
