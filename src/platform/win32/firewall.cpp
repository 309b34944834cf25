#include "platform/win32/firewall.h"

#include <windows.h>
#include <initguid.h>  // the class and interface ids of netfw.h are defined here
#include <netfw.h>
#include <oleauto.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace qv::platform::win32 {
namespace {

// NET_FW_IP_PROTOCOL_ANY: the rule covers TCP and UDP alike (the server listens on TCP and answers
// discovery broadcasts on UDP). The toolchain's headers name only TCP and UDP.
constexpr long kAnyProtocol = 256;

// A BSTR owned for the length of a call.
class Bstr {
 public:
  explicit Bstr(const std::string& utf8) : s_(::SysAllocString(W(utf8).c_str())) {}
  ~Bstr() { ::SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

Status ComError(HRESULT hr, const std::string& what) {
  // REGDB_E_CLASSNOTREG and friends: no firewall service on this system.
  if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING || hr == E_NOTIMPL)
    return Status::Error(kUnsupported, what + ": the Windows firewall is not available",
                         static_cast<uint32_t>(HRESULT_CODE(hr)));
  const uint32_t code = HRESULT_CODE(hr) ? static_cast<uint32_t>(HRESULT_CODE(hr)) : ERROR_GEN_FAILURE;
  const int kind = hr == E_ACCESSDENIED ? kAccessDenied : kIoError;
  return Status::Error(kind, what + " (HRESULT " + std::to_string(static_cast<unsigned long>(hr)) + ")", code);
}

// The rule collection of the current firewall policy.
Status OpenRules(ComPtr<INetFwRules>* rules) {
  ComPtr<INetFwPolicy2> policy;
  HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                reinterpret_cast<void**>(policy.put()));
  if (FAILED(hr) || !policy) return ComError(FAILED(hr) ? hr : E_FAIL, "INetFwPolicy2");
  hr = policy.get()->get_Rules(rules->put());
  if (FAILED(hr) || !*rules) return ComError(FAILED(hr) ? hr : E_FAIL, "INetFwPolicy2::get_Rules");
  return Status::Ok();
}

// INetFwRules::Remove removes one rule of that name per call; a name is removed until Item no longer
// finds it (bounded, in case a firewall answers Remove with success and keeps the rule).
Status RemoveAll(INetFwRules* rules, const std::string& name) {
  const Bstr bname(name);
  for (int i = 0; i < 64; ++i) {
    ComPtr<INetFwRule> found;
    HRESULT hr = rules->Item(bname.get(), found.put());
    if (FAILED(hr) || !found) return Status::Ok();  // none left
    hr = rules->Remove(bname.get());
    if (FAILED(hr)) return ComError(hr, "INetFwRules::Remove " + name);
  }
  return Status::Error(kIoError, "INetFwRules::Remove " + name + ": the rule stays in the list");
}

}  // namespace

Status AddFirewallRuleCom(const FirewallRule& rule) {
  const ComInit com;
  ComPtr<INetFwRules> rules;
  Status s = OpenRules(&rules);
  if (!s.ok()) return s;
  s = RemoveAll(rules.get(), rule.name);
  if (!s.ok()) return s;
  ComPtr<INetFwRule> r;
  HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                reinterpret_cast<void**>(r.put()));
  if (FAILED(hr) || !r) return ComError(FAILED(hr) ? hr : E_FAIL, "INetFwRule");
  INetFwRule* p = r.get();
  const Bstr name(rule.name), description(rule.description), program(rule.program), grouping(rule.grouping);
  hr = p->put_Name(name.get());
  if (SUCCEEDED(hr)) hr = p->put_Description(description.get());
  if (SUCCEEDED(hr)) hr = p->put_ApplicationName(program.get());
  if (SUCCEEDED(hr)) hr = p->put_Protocol(kAnyProtocol);
  if (SUCCEEDED(hr)) hr = p->put_Direction(NET_FW_RULE_DIR_IN);
  if (SUCCEEDED(hr)) hr = p->put_Action(NET_FW_ACTION_ALLOW);
  if (SUCCEEDED(hr)) hr = p->put_Profiles(NET_FW_PROFILE2_ALL);
  if (SUCCEEDED(hr) && !rule.grouping.empty()) hr = p->put_Grouping(grouping.get());
  if (SUCCEEDED(hr)) hr = p->put_Enabled(VARIANT_TRUE);
  if (FAILED(hr)) return ComError(hr, "INetFwRule " + rule.name);
  hr = rules.get()->Add(p);
  if (FAILED(hr)) return ComError(hr, "INetFwRules::Add " + rule.name);
  return Status::Ok();
}

Status RemoveFirewallRuleCom(const std::string& name) {
  const ComInit com;
  ComPtr<INetFwRules> rules;
  Status s = OpenRules(&rules);
  if (!s.ok()) return s;
  return RemoveAll(rules.get(), name);
}

}  // namespace qv::platform::win32
