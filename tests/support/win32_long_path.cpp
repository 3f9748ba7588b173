/*
 * Lengthens a folder's path by nesting new folders in it, each named with the path's length so
 * far.
 */
#include "win32_long_path.h"

#include "win32_api.h"

#include <stdexcept>

namespace lumara::test {

std::wstring DeepFolder(const TTempDir& dir, std::size_t length) {
    std::wstring folder = dir.Path().wstring();
    while (folder.size() < length) {
        folder += L"\\a-folder-with-a-long-name-" + std::to_wstring(folder.size());
        // Makes one level per pass, since CreateDirectoryW needs the parent to exist. The prefix
        // is for this call only; `folder` stays plain.
        if (!::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) {
            throw std::runtime_error("could not make a deep folder: error " +
                                     std::to_string(::GetLastError()));
        }
    }
    return folder;
}

}  // namespace lumara::test
