// The Windows firewall's rule list through its COM interface (INetFwPolicy2 / INetFwRules), for
// Win32Platform::AddFirewallRule and RemoveFirewallRule. Each call initialises COM for its own duration
// (apartment-threaded, or whatever the thread already has).
#pragma once

#include <string>

#include "base/status.h"
#include "platform/platform.h"

namespace qv::platform::win32 {

// Removes every rule named `rule.name`, then adds an enabled inbound allow rule for `rule.program`
// (every profile, every protocol).
Status AddFirewallRuleCom(const FirewallRule& rule);
// Removes every rule named `name` (INetFwRules::Remove removes one at a time); ok when none is left.
Status RemoveFirewallRuleCom(const std::string& name);

}  // namespace qv::platform::win32
