// intuition: objects and the methods sent to them.
#pragma once

#include <cstdint>

#include "platform/exec.h"

// An object of a class; what lies behind it is the class's own.
struct Object {
    virtual ~Object() = default;
};

struct Window;
struct Requester;
struct GadgetInfo;

// Every method message starts with the method's id; the message types below extend it.
struct MethodMsg {
    uint32_t MethodID;
};
using Msg = MethodMsg*;

struct IntuitionIFace : Interface {
    // Sends a method to an object; what the result means is the method's own.
    virtual uint32_t IDoMethodA(Object* object, Msg message) = 0;
};
