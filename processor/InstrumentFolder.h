// Where the processor looks for its instrument library by default.
#pragma once

#include <string>

namespace drn
{
// The default library folder for a plug-in module: the module's folder, then a
// folder named after the module file without its extension, plus ".instruments".
// "C:\Plugins\DRNWin.dll" gives "C:\Plugins\DRNWin.instruments" and
// "/usr/lib/vst/DRNWin.so" gives "/usr/lib/vst/DRNWin.instruments". Both '\' and '/'
// separate folders; the result joins with the separator that the path itself uses
// last (the native one for a path without any). Only a dot after the first character
// of the file name cuts the extension, so a dot in a folder name or a file name
// that starts with a dot is kept. An empty module path (a failed lookup) gives the
// separator followed by ".instruments".
std::string defaultInstrumentFolder (const std::string& modulePath);

// The folder the processor starts with: `storedValue` (the folder remembered in the
// settings file) when it is an absolute path naming an existing file or folder,
// otherwise `defaultFolder`.
std::string chooseInstrumentFolder (const std::string& defaultFolder, const std::string& storedValue);
} // namespace drn
