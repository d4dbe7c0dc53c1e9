// Loading and unloading the network file set.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace korvo {

class TKorvoBase;
struct Network;

// Reads and checks the file set in base's directory with its key and settings.
// Throws KvError(-15) for a wrong version code, KvError(-31) or FileError for
// missing, short or inconsistent files. Touches nothing in base but the
// progress event.
std::unique_ptr<Network> read_network(TKorvoBase& base);

// Loads the network of base's directory. On success the new network replaces
// the loaded one; on failure whatever was loaded stays. Throws as above.
void load_network(TKorvoBase& base);

}  // namespace korvo
