// A loaded module's PE headers, read in place: its machine, its exports and
// its imports. Windows only; for the tests and the benchmark.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pe {

class View {
public:
    explicit View(HMODULE module)
        : base_(reinterpret_cast<unsigned char*>(module)),
          nt_(reinterpret_cast<const IMAGE_NT_HEADERS*>(
              base_ + reinterpret_cast<const IMAGE_DOS_HEADER*>(base_)->e_lfanew))
    {
    }
    const IMAGE_NT_HEADERS& Headers() const { return *nt_; }
    template <typename T>
    T* At(DWORD rva) const { return reinterpret_cast<T*>(base_ + rva); }

    // Null when the module exports nothing.
    const IMAGE_EXPORT_DIRECTORY* Exports() const
    {
        const DWORD rva = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        return rva ? At<const IMAGE_EXPORT_DIRECTORY>(rva) : nullptr;
    }
    std::vector<std::string> ExportNames() const
    {
        std::vector<std::string> names;
        if (const IMAGE_EXPORT_DIRECTORY* e = Exports()) {
            const DWORD* at = At<const DWORD>(e->AddressOfNames);
            for (DWORD i = 0; i < e->NumberOfNames; ++i) names.emplace_back(At<const char>(at[i]));
        }
        return names;
    }
    // One entry per imported DLL, in the order of the import directory.
    std::vector<const IMAGE_IMPORT_DESCRIPTOR*> Imports() const
    {
        std::vector<const IMAGE_IMPORT_DESCRIPTOR*> dlls;
        const DWORD rva = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        if (rva == 0) return dlls;
        for (auto* d = At<const IMAGE_IMPORT_DESCRIPTOR>(rva); d->Name != 0; ++d) dlls.push_back(d);
        return dlls;
    }
    const char* ImportName(const IMAGE_IMPORT_DESCRIPTOR* d) const { return At<const char>(d->Name); }

private:
    DWORD Directory(int which) const { return nt_->OptionalHeader.DataDirectory[which].VirtualAddress; }

    unsigned char* base_;
    const IMAGE_NT_HEADERS* nt_;
};

}  // namespace pe
