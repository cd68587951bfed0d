// The program's globals and its phases, as the run driver calls them.
#pragma once

#include <cstdint>

#include "platform/datatypes.h"
#include "platform/exec.h"
#include "platform/intuition.h"

namespace kalvory {

extern const char version[];

extern Library* KalvoryDataTypesBase;
extern DataTypesIFace* IDataTypes;
extern Library* KalvoryIntuitionBase;
extern IntuitionIFace* IIntuition;

// The entry of the program, called by the start-up with the argument count and vector.
int main(int argc, char** argv);

// Loads the picture and prints its report. RETURN_OK with the object, its header, the alpha-channel
// flag and the class version; RETURN_ERROR after a failure line, with or without an object.
int32_t load_picture(const char* name, Object** picture, BitMapHeader** header, uint32_t* alpha_channel,
                     uint16_t* class_version);

}  // namespace kalvory
