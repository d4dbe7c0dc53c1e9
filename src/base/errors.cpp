#include "base/errors.h"

#include <exception>
#include <ios>
#include <new>

namespace korvo {

const char* error_message(int32_t code) {
  switch (code) {
    case 0: return "No error";
    case -10: return "Network not loaded";
    case -12: return "No objects found in input file";
    case -13: return "Invalid shapefile";
    case -14: return "Too many links at one node (no more than 1900)";
    case -15: return "Wrong version code in network file";
    case -16: return "Function not available in turnmode";
    case -17: return "CGF file is password protected";
    case -18: return "Function only available in turnmode";
    case -19: return "External ID not open - see externIDopen";
    case -20: return "Field name not found in file";
    case -21: return "Field is not of type number/decimal 11.3";
    case -22: return "Field is not numerical";
    case -30: return "Number out of bounds";
    case -31: return "Could not load network: wrong path, file not found etc.";
    case -32: return "File could not be found, opened, created etc";
    case -33: return "Node2 / link2 not found";
    case -34: return "No node index created";
    case -35: return "Route not ready";
    case -36: return "Route index out of bounds";
    case -37: return "No results calculated";
    case -38: return "Nodes in subnet or node=0";
    case -39: return "Function ExtraVarCreate has not been called";
    case -40: return "General error";
    case -41: return "Out of memory";
    case -42: return "Internal error";
    case -44: return "No spatial index found (spatialindex.bin)";
    case -45: return "No link found";
    case -46: return "No coordinate file found (coord3.bin)";
    case -47: return "Not possible with encrypted files";
    case -48: return "Road file is already open";
    case -49: return "Road file is not open";
    case -50: return "Cancelled by user";
    case -51: return "Number of records in file do not match network";
    case -52: return "The network contains subnets";
    case -53: return "(Not implemented yet)";
    case -54: return "No solution found, increase factor in function CPP";
    case -55: return "One or more nodes or locations are not defined in list";
    case -56: return "Only shortest or fastest route can be processed with this function";
    case -57: return "Function VRPcreate has not been called";
    case -58: return "VRP solution not possible - limits too tight";
    case -59: return "Isochrone steps too big - no output";
    case -60: return "Limit files has wrong size";
    case -61: return "Invalid 'lambda' parameter";
    case -62: return "Coordinate not within valid window";
    case -63: return "Call hierarchyload first";
    case -64: return "Call SetLinkResult first";
    default: return "Not defined";
  }
}

int32_t code_of_current_exception(int32_t file_code) noexcept {
  try {
    throw;
  } catch (const KvError& e) {
    return e.code();
  } catch (const FileError&) {
    return file_code;
  } catch (const std::ios_base::failure&) {
    return file_code;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const UserBreak&) {
    return kCancelled;
  } catch (...) {
    return kGeneral;
  }
}

}  // namespace korvo
