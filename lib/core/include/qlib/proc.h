// Process execution: running programs with their standard streams on
// "/dev/null" (or their output on a descriptor of the caller's), with or
// without a time-out, detaching helpers, and process queries by name or pid
// file.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int QLIBCExec(const char *szProg, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
int QLIBCExecv(const char *szProg, char *const apszArgv[], int bWait);
int QLIBCExecvToFd(const char *szProg, char *const apszArgv[], int fdOut);
pid_t QLIBCProcFork(void);
int QLIBCProcForkNoWaitChild(void);
int QLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, const char *szArg1, ...);
int QLIBCPs(const char *szName, int *aPid, int nMax);
int QLIBCProcIsProcAlive(const char *szName);
int QLIBCProcIsRunning(const char *szName);
int QLIBCProcKill(const char *szName, int bForce);
int QLIBCProcIsAlive(pid_t pid);
int QLIBCProcModuleIsLoad(const char *szModule);
int QLIBCProcPidFileWrite(const char *szFile);
int QLIBCProcPidFileRead(const char *szFile);
int QLIBCProcSignalByPidFile(const char *szFile, int iSignal);
int QLIBCProcAliveByPidFile(const char *szFile);
int QLIBCSystem(const char *szCmd);

#ifdef __cplusplus
}
#endif
