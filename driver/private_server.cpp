/*
 * Derives the monitor source's name from the sink's: kit22 gives kit22.monitor.
 */
#include "private_server.h"

namespace kit {

std::string PrivateServer::monitor() const
{
    return sink() + ".monitor";
}

}  // namespace kit
