#include "Platform/Scripting/Errors.h"

namespace corvane::Scripting {

std::string standardMessage(int32_t number) {
    switch (number) {
        case ErrorNumber::userCanceled:
            return "User canceled.";
        case ErrorNumber::outOfMemory:
            return "Out of memory.";
        case ErrorNumber::endOfFile:
            return "End of file error.";
        case ErrorNumber::fileNotFound:
            return "File not found.";
        case ErrorNumber::ioError:
            return "I/O error.";
        case ErrorNumber::permission:
            return "A file permission error occurred.";
        case AEError::paramErr:
            return "Parameter error.";
        case ErrorNumber::procNotFound:
            return "Application isn\xE2\x80\x99t running.";
        case ErrorNumber::cantMakeInto:
            return "Can\xE2\x80\x99t make some data into the expected type.";
        case AEError::descNotFound:
            return "Some parameter is missing.";
        case AEError::corruptData:
            return "Some data was not the expected type.";
        case ErrorNumber::notHandled:
            return "The event was not handled.";
        case ErrorNumber::timedOut:
            return "AppleEvent timed out.";
        case ErrorNumber::noUserInteraction:
            return "No user interaction allowed.";
        case AEError::illegalIndex:
            return "Invalid index.";
        case ErrorNumber::wrongParameterCount:
            return "The parameters don\xE2\x80\x99t match.";
        case ErrorNumber::cantGet:
            return "Can\xE2\x80\x99t get object.";
        case ErrorNumber::notPermitted:
            return "Not authorized to send Apple events.";
        case AEError::eventWouldRequireUserConsent:
            return "The event would need the user\xE2\x80\x99s consent.";
        case ErrorNumber::generic:
            return "An error occurred.";
        case ErrorNumber::divideByZero:
            return "Can\xE2\x80\x99t divide by zero.";
        case ErrorNumber::stackOverflow:
            return "Stack overflow.";
        case ErrorNumber::accessDenied:
            return "Access not allowed.";
        case AEError::eventFailed:
            return "AppleEvent handler failed.";
        case ErrorNumber::cantSet:
            return "Can\xE2\x80\x99t set the value.";
        default:
            return "An error of type " + std::to_string(number) + " has occurred.";
    }
}

}  // namespace corvane::Scripting
