#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The folders of a cache target made for one fetch. They are made when the
// fetch starts and stay only when a fetch that holds them leaves its file:
// when the last fetch holding a folder that a fetch made ends without a file
// there, the folder goes again (if it is empty). So requests that all fail
// leave no folders behind. Folders are walked and made below the root
// without following a symbolic link.
class NewCacheFolders {
public:
    // Makes the missing folders of relative (a plain relative path) below
    // root, an open folder.
    NewCacheFolders(int root, std::string_view relative);
    // Removes the folders made for fetches of which none called Keep.
    ~NewCacheFolders();
    NewCacheFolders(const NewCacheFolders&) = delete;
    NewCacheFolders& operator=(const NewCacheFolders&) = delete;

    // The fetch left its file: the folders stay.
    void Keep() { m_keep = true; }

private:
    int m_root;
    std::string m_rootKey;
    std::vector<std::string> m_folders; // relative, shallowest first
    bool m_keep = false;
};

} // namespace pelmo
