/*
 * Converts between Python str objects and UTF-8 text, and keeps the interned attribute names.
 * Reading a str tries the interpreter's strict conversion first; when that fails, str_text encodes
 * the code points itself, while type_qualname gives nothing. object_text uses both, the second
 * only to name the type of an object whose str() failed.
 */
#include "text.hpp"

namespace corvant::py {

namespace {

// The lead byte's high bits tell the length, and each later byte carries six bits. U+20AC takes
// three bytes: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, so E2 82 AC. Surrogates must be kept out by
// the caller, as str_text does.
void append_utf8(std::string& out, Py_UCS4 c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Never released: each lives as long as the process.
PyObject* interned_names[3] = {nullptr, nullptr, nullptr};
// In the order of Name's enumerators, whose values index both arrays.
constexpr const char* kNameTexts[3] = {"__qualname__", "__name__", "__all__"};

}  // namespace

OwnedRef new_str(std::string_view text) noexcept {
    return OwnedRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

std::string str_text(PyObject* str) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size))
        return std::string(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();  // lone surrogates: spell them out leniently instead
    // A surrogate encodes as ED xx xx, whose every byte is an ill-formed
    // subpart of its own: three replacement characters.
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Counts code points, not bytes; kind is the storage width that PyUnicode_READ needs to find
    // each one.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    const int kind = PyUnicode_KIND(str);
    const void* data = PyUnicode_DATA(str);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            // The letter "a" followed by U+D800 thus gives 1 + 9 bytes.
            for (int r = 0; r < 3; ++r) out += kReplacement;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

std::optional<std::string> type_qualname(PyTypeObject* type) {
    BorrowedRef attribute = interned(Name::qualname);
    OwnedRef name =
        attribute ? OwnedRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), attribute.get())) : OwnedRef();
    // Empty when the attribute name could not be made or when the lookup raised; either way an
    // error is pending and must not outlive this call.
    if (!name) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyUnicode_Check(name.get())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::string object_text(PyObject* object) {
    OwnedRef text = OwnedRef::steal(PyObject_Str(object));
    if (text) return str_text(text.get());
    // Must come before the type's name is looked up: that lookup needs a clear indicator, and
    // type_qualname would discard this error if it failed too.
    PyErr_WriteUnraisable(object);
    if (auto type = type_qualname(Py_TYPE(object))) return "<unprintable " + *type + " object>";
    return "<unprintable object>";
}

BorrowedRef interned(Name name) noexcept {
    PyObject*& slot = interned_names[static_cast<int>(name)];
    if (slot == nullptr) {
        PyObject* made = new_str(kNameTexts[static_cast<int>(name)]).release();
        if (made == nullptr) return BorrowedRef();
        // May swap the pointer for an equal str interned earlier, so the slot is filled only
        // afterwards. The slot keeps the one reference, which is why callers get a BorrowedRef.
        PyUnicode_InternInPlace(&made);
        slot = made;
    }
    return BorrowedRef(slot);
}

}  // namespace corvant::py
