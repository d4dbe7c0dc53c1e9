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
// missing, short or inconsistent files. A damaged coord3.bin or
// spatialindex.bin is left out and its code put in optional_failure (0 when
// none). Touches nothing in base but the progress event.
std::unique_ptr<Network> read_network(TKorvoBase& base, int32_t& optional_failure);
// The same, with a damaged optional file just left out.
std::unique_ptr<Network> read_network(TKorvoBase& base);

// Unloads, then loads the network of base's directory. After a failure in the
// required files no network is loaded; after one in an optional file the
// network is loaded without it and the code is thrown. Throws as above.
void load_network(TKorvoBase& base);

}  // namespace korvo
