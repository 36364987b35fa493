#pragma once
// Shader objects a user might leave in the working directory: a directory of
// its own for one case, holding the four objects the build made, each as it
// is or replaced.
#include <map>
#include <string>
#include <vector>

namespace tessolv_test {

std::vector<char> FileBytes(const std::string& path);

class ShaderFileSet {
public:
    // `replaced` maps a file name to what stands in it instead: "missing",
    // "empty", "garbage", or the name of another of the built objects. The
    // built objects are read from the current directory (build/bin).
    explicit ShaderFileSet(const std::map<std::string, std::string>& replaced);
    ~ShaderFileSet();
    ShaderFileSet(const ShaderFileSet&) = delete;
    ShaderFileSet& operator=(const ShaderFileSet&) = delete;

    // Makes the set's directory the current one until Leave; false where
    // the directory or one of its files could not be made.
    bool Enter();
    void Leave();
    // The set's directory; empty where it could not be made.
    const std::string& Directory() const { return directory_; }

private:
    std::string directory_;
    std::string home_;
    bool written_ = false;
};

} // namespace tessolv_test
