#include "services/LookupInFlight.h"

#include <algorithm>
#include <mutex>

namespace {

// The lists are made on several threads (workers, a library of its own);
// removals come under innerLock.
std::mutex listsMutex;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<InFlightList*>& lists = *new std::vector<InFlightList*>;
thread_local bool letGo = false;

}  // namespace

InFlightList::InFlightList() {
    std::lock_guard<std::mutex> hold(listsMutex);
    lists.push_back(this);
}

InFlightList::~InFlightList() {
    std::lock_guard<std::mutex> hold(listsMutex);
    lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
}

void InFlightList::forget(const void* object) {
    std::lock_guard<std::mutex> hold(listsMutex);
    for (InFlightList* list : lists) list->drop(object);
}

EngineLockFreeWhileWaiting::EngineLockFreeWhileWaiting() : previous(letGo) { letGo = true; }

EngineLockFreeWhileWaiting::~EngineLockFreeWhileWaiting() { letGo = previous; }

bool EngineLockFreeWhileWaiting::active() { return letGo; }
