#include "kalvory.h"

#include "extract/extract.h"
#include "platform/dos.h"
#include "platform/services.h"

namespace kalvory {

// The version tools find this by its marker. Nothing refers to it, so it is kept from the linker's sweep.
[[gnu::used, gnu::retain]] extern const char version[] = "$VER: kalvory 1.0 (12.11.2026)";

Library* KalvoryDataTypesBase = nullptr;
DataTypesIFace* IDataTypes = nullptr;
Library* KalvoryIntuitionBase = nullptr;
IntuitionIFace* IIntuition = nullptr;

int main(int argc, char** argv)
{
    Object* picture = nullptr;
    BitMapHeader* header = nullptr;
    uint32_t alpha_channel = 0;
    uint16_t class_version = 0;
    const char* output_path = nullptr;
    int32_t code;

    if (argc != 2 && argc != 3) {
        print_line("usage: kalvory <picture> [<out.pam>]\n");
        return RETURN_FAIL;
    }

    KalvoryDataTypesBase = IExec->OpenLibrary("datatypes.library", 39);
    if (KalvoryDataTypesBase == nullptr) {
        print_line("no datatypes.library\n");
        return RETURN_FAIL;
    }
    IDataTypes = static_cast<DataTypesIFace*>(IExec->GetInterface(KalvoryDataTypesBase, "main", 1, nullptr));

    KalvoryIntuitionBase = IExec->OpenLibrary("intuition.library", 50);
    if (KalvoryIntuitionBase != nullptr)
        IIntuition = static_cast<IntuitionIFace*>(IExec->GetInterface(KalvoryIntuitionBase, "main", 1, nullptr));

    if (IDataTypes == nullptr || IIntuition == nullptr) {
        print_line("no datatypes or intuition interface\n");
        if (IIntuition != nullptr)
            IExec->DropInterface(IIntuition);
        if (KalvoryIntuitionBase != nullptr)
            IExec->CloseLibrary(KalvoryIntuitionBase);
        if (IDataTypes != nullptr)
            IExec->DropInterface(IDataTypes);
        IExec->CloseLibrary(KalvoryDataTypesBase);
        return RETURN_FAIL;
    }

    if (argc == 3)
        output_path = argv[2];

    code = load_picture(argv[1], &picture, &header, &alpha_channel, &class_version);
    if (code == RETURN_OK) {
        if (class_version > 42)
            code = extract_true_colour(picture, header, alpha_channel, output_path);
        else
            code = extract_planar(picture, header, output_path);
    }

    if (picture != nullptr)
        IDataTypes->DisposeDTObject(picture);
    IExec->DropInterface(IIntuition);
    IExec->CloseLibrary(KalvoryIntuitionBase);
    IExec->DropInterface(IDataTypes);
    IExec->CloseLibrary(KalvoryDataTypesBase);
    return code;
}

}  // namespace kalvory
