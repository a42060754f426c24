// import_table.cpp — see import_table.h.
#include "faults/import_table.h"

namespace testsupport {

std::vector<ImportedFunction> ListImports(HMODULE module) {
  std::vector<ImportedFunction> imports;
  if (module == nullptr) return imports;
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return imports;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return imports;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0 || directory.Size == 0) return imports;

  for (auto* descriptor =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    const std::string dll = reinterpret_cast<const char*>(base + descriptor->Name);
    // The names: the loader overwrites the FirstThunk array with addresses,
    // so only the OriginalFirstThunk array still says what each slot is.
    // An image linked without it names nothing; its slots are skipped.
    if (descriptor->OriginalFirstThunk == 0) continue;
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      ImportedFunction entry{dll, "", reinterpret_cast<void**>(&slots->u1.Function)};
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        entry.name = "#" + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal));
      } else {
        const auto* byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        entry.name = reinterpret_cast<const char*>(byName->Name);
      }
      imports.push_back(std::move(entry));
    }
  }
  return imports;
}

IatPatch::IatPatch(void** slot, void* replacement) : slot_(slot), original_(*slot) {
  applied_ = Write(replacement);
}

IatPatch::~IatPatch() {
  if (applied_) Write(original_);
}

bool IatPatch::Write(void* value) {
  DWORD protection = 0;
  // The table may lie in a read-only page once the loader has bound it.
  if (!::VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection)) return false;
  ::InterlockedExchangePointer(slot_, value);
  DWORD unused = 0;
  ::VirtualProtect(slot_, sizeof *slot_, protection, &unused);
  return true;
}

}  // namespace testsupport
