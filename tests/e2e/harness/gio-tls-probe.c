// Fetches https://HOST/PATH through GIO's TLS (the stack WebKit uses) with
// the system trust store and prints the status line.
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

// Exits with 2 for wrong usage, 1 when connecting, writing or reading fails, and 0 once a line
// arrives, whatever HTTP status it carries.
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s HOST PATH\n", argv[0]);
    return 2;
  }
  GError *error = NULL;
  GSocketClient *client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  // The TLS handshake is part of connecting, so a certificate that is not accepted shows up here
  // as a connect error.
  GSocketConnection *conn = g_socket_client_connect_to_host(client, argv[1], 443, NULL, &error);
  if (!conn) {
    fprintf(stderr, "connect: %s\n", error->message);
    return 1;
  }
  char *request = g_strdup_printf("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", argv[2], argv[1]);
  GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  if (!g_output_stream_write_all(out, request, strlen(request), NULL, NULL, &error)) {
    fprintf(stderr, "write: %s\n", error->message);
    return 1;
  }
  GDataInputStream *in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  char *line = g_data_input_stream_read_line(in, NULL, NULL, &error);
  if (!line) {
    // At the end of the stream read_line returns NULL without setting `error`.
    fprintf(stderr, "read: %s\n", error ? error->message : "connection closed");
    return 1;
  }
  printf("%s\n", line);
  return 0;
}
