// import_table.h — what a loaded module imports, read from its PE import
// directory, and the patch of one slot of its import address table.
#ifndef RYIPC_TESTS_FAULTS_IMPORT_TABLE_H_
#define RYIPC_TESTS_FAULTS_IMPORT_TABLE_H_

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// ImportedFunction is one entry of a module's import directory: the DLL it
// comes from, its name (from the OriginalFirstThunk array, which the loader
// leaves as written) and its slot in the FirstThunk array, the import
// address table that the module's calls go through.
struct ImportedFunction {
  std::string dll;
  std::string name;  // "#N" for an import by ordinal
  void** slot;
};

// ListImports walks the import directory of the loaded `module`. Empty for
// a module without one.
std::vector<ImportedFunction> ListImports(HMODULE module);

// IatPatch points one slot at `replacement` while it lives and puts the
// original back when it goes. The slot is written with an interlocked
// exchange, so a thread that calls through it meanwhile gets one function
// or the other, never half of a pointer.
class IatPatch {
 public:
  IatPatch(void** slot, void* replacement);
  ~IatPatch();
  IatPatch(const IatPatch&) = delete;
  IatPatch& operator=(const IatPatch&) = delete;

  bool Applied() const { return applied_; }
  // Original is what the slot held before the patch: the real function.
  void* Original() const { return original_; }

 private:
  // Write stores `value` in the slot, lifting the page's protection for
  // the write and restoring it after. False when the protection cannot be
  // changed.
  bool Write(void* value);

  void** slot_;
  void* original_;
  bool applied_ = false;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_FAULTS_IMPORT_TABLE_H_
