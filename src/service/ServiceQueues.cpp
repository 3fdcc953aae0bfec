/*
 * A function-local static makes concurrent first calls construct the queue just once.
 */
#include "ServiceQueues.h"

#include "platform/DispatchQueue.h"

platform::DispatchQueue& msQueue() {
    static platform::DispatchQueue queue("com.quennet.vistrel.ms-queue");
    return queue;
}
