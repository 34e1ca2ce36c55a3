// What the service modules of Watchwell and Renewguard share: one design, two instances
// that differ in their names and their one task.
#pragma once

#include "Vanteo.Entities.Config.h"
#include "Vanteo.Task.h"
#include "Vanteo.Threads.Task.h"
#include "platform/ServiceApplication.h"

#include <functional>
#include <memory>
#include <string>

namespace Vanteo {

class TCustomServiceModule : public platform::TService {
public:
    // Frees the configuration (ServiceDestroy).
    ~TCustomServiceModule() override;

    const char* ClassName() const noexcept override { return FClassName; }
    // The configuration loaded at creation; empty when it could not be loaded.
    const TConfigEntity* ConfigEntity() const { return FConfigEntity.get(); }

    // Support staff's "/RUNONCE": runs each of the deliverable's tasks once, right away.
    // True when every run succeeded.
    bool RunTasksOnce();

    void ServiceCreate(platform::TService& Sender);
    void ServiceDestroy(platform::TService& Sender);
    void ServiceStart(platform::TService& Sender, bool& Started);
    void ServiceStop(platform::TService& Sender, bool& Stopped);
    void ServicePause(platform::TService& Sender, bool& Paused);
    void ServiceContinue(platform::TService& Sender, bool& Continued);
    void ServiceShutdown(platform::TService& Sender);
    // The stop's last work before the manager is told "stopped": waits (bounded) for the
    // task thread and a run in progress, then ServiceDestroy.
    void ServiceFinish(platform::TService& Sender, const std::function<void()>& AStillWorking);
    void ServiceBeforeInstall(platform::TService& Sender);
    void ServiceAfterInstall(platform::TService& Sender);
    void ServiceBeforeUninstall(platform::TService& Sender);
    void ServiceAfterUninstall(platform::TService& Sender);

protected:
    // Runs ServiceCreate; an error of it goes to the application's error handler and the
    // module is then left without a configuration.
    TCustomServiceModule(const char* AClassName, const std::string& AName, const std::string& ADisplayName);

    // The deliverable's task, built from the configuration; none yet is allowed.
    virtual std::unique_ptr<TCustomTask> CreateTask(const TConfigEntity& AConfig) = 0;

private:
    void StartTasks();
    const TConfigEntity& RequireConfig() const;

    const char* FClassName;
    // Not owned: the thread frees itself when its loop ends.
    TTaskThread* FTask = nullptr;
    std::unique_ptr<TConfigEntity> FConfigEntity;
    // ServiceDestroy has run (at the stop's end): the module's destruction does not repeat it.
    bool FDestroyed = false;
};

// The program end: waits (bounded) for the task threads and runs still in progress, unless
// the service's stop did already, then frees the module and the process-wide instances.
// Answers AExitCode.
int EndServiceProgram(std::unique_ptr<TCustomServiceModule> AService, int AExitCode);

// The program entry both deliverables share: the support switches, then the module created
// by ACreateModule run by the service application, then the program end. Answers the exit code.
int RunServiceProgram(int argc, char** argv, std::unique_ptr<TCustomServiceModule> (*ACreateModule)());

} // namespace Vanteo
