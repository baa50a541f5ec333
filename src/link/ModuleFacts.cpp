/*
 * Looks up electrode bits, electrode names and mode names for the module's status codes.
 */
#include "ModuleFacts.h"

std::uint8_t ElectrodeBit(std::string_view name)
{
    for (const ElectrodeInfo& e : ModuleElectrodes)
        if (name == e.Name)
            return e.Bit;
    return 0;
}

std::string JoinElectrodeNames(std::uint8_t bits, std::string_view separator)
{
    std::string out;
    for (const ElectrodeInfo& e : ModuleElectrodes) {
        // Bits 0x05 give "LL,LA" with the default separator; bits above 0x10 match no electrode
        // and are ignored.
        if (!(bits & e.Bit))
            continue;
        if (!out.empty())
            out += separator;
        out += e.Name;
    }
    return out;
}

const char* ModeName(int code)
{
    switch (code) {
    case 0: return "Normal";
    case 1: return "Normal + Pace";
    case 4: return "Initializing";
    case 5: return "Searching";
    case 8: return "Simulation";
    case 10: return "Error";
    // StatusTextsOf() tests for this and then sets no mode text.
    default: return nullptr;
    }
}
