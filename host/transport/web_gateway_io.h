/*
 * web_gateway_io.h - the gateway's side of the control socket (what it
 * sends the host, its log lines among them) and the addresses of the
 * sockets it serves. It runs in the gateway process.
 *
 * Layer: transport
 */
#ifndef HOST_TRANSPORT_WEB_GATEWAY_IO_H
#define HOST_TRANSPORT_WEB_GATEWAY_IO_H

#include <libwebsockets.h>
#include <string>

/* The gateway's end of the control socket. */
extern int gateway_control;

/* Send the host a packet of the kind (web_gateway.h), with a descriptor
 * when fd_to_pass is one. */
void send_control(char kind, const std::string &body, int fd_to_pass = -1);
/* A line for the host's log. */
void gw_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A line about a caller from addr: the host logs it within addr's budget. */
void gw_log_from(const std::string &addr, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* lws's own log: its errors go to the host's log. */
void lws_emit(int level, const char *line);

/* The peer of a connection, "ADDR:PORT", and its address alone in *addr;
 * "?" for both when it has none. */
std::string peer_of(struct lws *wsi, std::string *addr);
/* The numeric address of a connected socket, "?" when it has none. */
std::string address_of(int fd);

#endif
