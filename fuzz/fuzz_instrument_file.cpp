// libFuzzer target: loads arbitrary bytes as an instrument file. Every input
// must either load or fail cleanly, within bounded memory and time.
#include "instrument/MInstrument.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
struct GiveUpDelegate : KWODelegate
{
    bool reportLoadProgress (float, const std::string&, const std::string&) override { return true; }
    bool spareQuery() override { return true; }
    void groupsChanged() override {}
    void locateMissingFile (const std::string&, char*) override {}   // never finds anything
    void parametersChanged() override {}
    void spareNotice() override {}
};

std::string inputPath()
{
    const char* tmp = std::getenv ("TMPDIR");
    return std::string (tmp != nullptr ? tmp : "/tmp") + "/fuzz-instrument-" + std::to_string (getpid()) + ".kwo";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static GiveUpDelegate delegate;
    static MInstrument instrument;
    static const std::string path = inputPath();
    instrument.setDelegate (&delegate);

    // A fresh file each time: the instrument may still hold the previous one open.
    unlink (path.c_str());
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite (data, 1, size, f);
    std::fclose (f);

    instrument.loadInstrumentFile (path);
    unlink (path.c_str());
    return 0;
}
