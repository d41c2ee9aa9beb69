/*
 * ssh_gateway.h - the SSH gateway: a process forked from the host before it
 * reads its accounts or takes any caller, holding nothing of the host but
 * the host key. For each SSH caller the host accepts, it sends the gateway
 * the caller's socket and one end of a relay (two descriptors on one
 * packet of the control socket, SCM_RIGHTS), and the gateway forks the
 * process that speaks SSH with that caller (ssh_child.h), which gets only
 * the socket, the relay and the key. Confined as base/confine.h says.
 *
 * Once confined, the gateway says SSH_GATEWAY_READY on the control socket,
 * or SSH_GATEWAY_FAILED and why it could not be.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_SSH_GATEWAY_H
#define HOST_TRANSPORT_SSH_GATEWAY_H

#include "transport/ssh_child.h"

#include <cstdint>
#include <libssh/libssh.h>

constexpr char SSH_GATEWAY_READY = 'R';
constexpr char SSH_GATEWAY_FAILED = 'E';

/* The gateway's whole time: it ends when the host closes the control
 * socket. Never returns. */
[[noreturn]] void ssh_gateway_run(int control_fd, ssh_key key, const ssh_times &t);

#endif
