// What an exception that reached a reader's boundary (the registry's load, a module's entry) says of the
// load. Only memory that ran out is no_memory; a library that could not have the threads or memory of the
// system says the same through std::system_error. Anything else thrown is a library's own failure on this
// file, which we take as the file's: corrupt.
#pragma once

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "base/error.h"

namespace host {

// Called inside a catch (...): the error of the exception being handled.
inline Error error_of_current_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Error::no_memory;
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        return error.code().category() == std::generic_category() || error.code().category() == std::system_category()
                   ? (code == EAGAIN || code == ENOMEM ? Error::no_memory : Error::corrupt)
                   : Error::corrupt;
    } catch (...) {
        return Error::corrupt;
    }
}

}  // namespace host
