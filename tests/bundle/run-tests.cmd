@echo off
rem run-tests.cmd - runs every test program of this bundle on this machine,
rem each whole, in this folder, and ends with one line:
rem   N passed, N failed, N skipped
rem Exit code 0 when nothing failed and every program ran to its end, else 1.
rem A test that this machine cannot show skips and says why.
setlocal enabledelayedexpansion
cd /d "%~dp0"
set passed=0
set failed=0
set skipped=0
set broken=0
for %%p in (ryipc_*_tests.exe) do (
  echo == %%p
  set summary=
  %%p > "%%~np.log" 2>&1
  set code=!errorlevel!
  for /f "tokens=2,3,4" %%a in ('type "%%~np.log" ^| find "ryipc-tests:"') do (
    set /a passed+=%%a
    set /a failed+=%%b
    set /a skipped+=%%c
    set summary=%%a passed, %%b failed, %%c skipped
  )
  if "!summary!"=="" (
    echo %%p ended with code !code! before its summary; its output is in %%~np.log
    set /a broken+=1
  ) else (
    echo !summary!
    if not "!code!"=="0" if "!failed!"=="0" (
      echo %%p exited with code !code!
      set /a broken+=1
    )
  )
)
echo !passed! passed, !failed! failed, !skipped! skipped
if not "!failed!"=="0" exit /b 1
if not "!broken!"=="0" exit /b 1
exit /b 0
