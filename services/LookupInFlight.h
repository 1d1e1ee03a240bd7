// Library objects named by a lookup while it waits on the network without
// the engine lock: one the library removes meanwhile becomes null here, so
// the reply never reaches a freed object.
#pragma once

#include <utility>
#include <vector>

class InFlightList {
public:
    InFlightList(const InFlightList&) = delete;
    InFlightList& operator=(const InFlightList&) = delete;

    // Nulls the object wherever a list in flight names it. The library calls
    // it (through the removal hooks) under innerLock when it removes one.
    static void forget(const void* object);

protected:
    InFlightList();
    ~InFlightList();
    virtual void drop(const void* object) = 0;
};

// Read the items under innerLock after the wait: a removed one is null.
template <class T>
class InFlight : public InFlightList {
public:
    explicit InFlight(std::vector<T*> named) : items(std::move(named)) {}
    std::vector<T*> items;

private:
    void drop(const void* object) override {
        for (T*& item : items)
            if (item == object) item = nullptr;
    }
};

// Within the scope, every lookup-service message sent on this thread lets go
// of the engine lock while it waits on the network (the scheduling step does
// this; what it names is held in InFlight lists).
class EngineLockFreeWhileWaiting {
public:
    EngineLockFreeWhileWaiting();
    ~EngineLockFreeWhileWaiting();
    EngineLockFreeWhileWaiting(const EngineLockFreeWhileWaiting&) = delete;
    EngineLockFreeWhileWaiting& operator=(const EngineLockFreeWhileWaiting&) = delete;

    static bool active();

private:
    bool previous;
};
