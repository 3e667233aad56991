// Python references with their ownership written into the type.
//
// OwnedRef holds one strong reference and releases it when it goes; release()
// hands it over to a C-API call that steals one (PyList_SET_ITEM,
// PyTuple_SetItem, PyErr_Restore) or to the interpreter as a call's result.
// BorrowedRef names an object that someone else keeps alive (a process-wide
// object, or one that the caller holds for the duration). A plain PyObject*
// parameter is always borrowed.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace corvant::py {

class OwnedRef;

class BorrowedRef {
public:
    constexpr BorrowedRef() noexcept = default;
    constexpr explicit BorrowedRef(PyObject* object) noexcept : object_(object) {}

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // A reference of one's own to the same object.
    inline OwnedRef new_ref() const noexcept;

private:
    PyObject* object_ = nullptr;
};

class OwnedRef {
public:
    OwnedRef() noexcept = default;

    // Takes over a new reference, e.g. what a C-API call that returns one gave
    // (NULL gives an empty OwnedRef).
    static OwnedRef steal(PyObject* object) noexcept { return OwnedRef(object); }
    // Adds a reference of its own to a borrowed object.
    static OwnedRef new_ref(PyObject* object) noexcept {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    OwnedRef(OwnedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        OwnedRef(std::move(other)).swap(*this);
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    BorrowedRef borrow() const noexcept { return BorrowedRef(object_); }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference over; this OwnedRef is empty afterwards.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void swap(OwnedRef& other) noexcept { std::swap(object_, other.object_); }

private:
    explicit OwnedRef(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

inline OwnedRef BorrowedRef::new_ref() const noexcept { return OwnedRef::new_ref(object_); }

}  // namespace corvant::py
