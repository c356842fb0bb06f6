#pragma once

// A small blocking HTTP/1.1 client on a plain TCP socket, exported by the
// client program as part of its public interface. Typical use:
//
//     CHttpSocket http;
//     long length = 0;
//     http.Socket();
//     http.Connect("example.org", 80);
//     http.FormatRequestHeader("example.org", "/index.html", length);
//     http.SendRequest();                  // also reads the response header
//     int status = http.GetServerState();
//     while (http.Receive(buffer, sizeof buffer) > 0) ...
//
// Socket failures are shown in a message box (caption "错误") and reported
// through the result: the process's message box (see SetDefaultMessageBox),
// or one given to the constructor. An object is used by one thread at a time.

#include "common/messagebox/MessageBox.h"

#include <memory>
#include <string>

struct addrinfo;

#define PELMO_HTTPSOCKET_API __attribute__((visibility("default")))

class PELMO_HTTPSOCKET_API CHttpSocket {
public:
    static constexpr int RequestHeaderCapacity = 1024;  // terminating zero included
    static constexpr int ResponseHeaderCapacity = 1024; // bytes stored at most

    // Failures go to the process's message box.
    CHttpSocket();
    // Failures are shown through messageBox, which must outlive the object
    // and all its copies.
    explicit CHttpSocket(pelmo::IMessageBox& messageBox);

    // The process's message box for objects made without one; null (the
    // start) writes each failure as one line on standard error. The box
    // must stay until it is replaced. The client sets its own at start.
    static void SetDefaultMessageBox(pelmo::IMessageBox* messageBox);

    // A copy refers to the same connection as the object it was made from.
    // Whichever of them closes first ends the connection for all; destroying
    // a copy while others still hold the connection leaves it open for them.
    CHttpSocket(const CHttpSocket& other);
    CHttpSocket& operator=(const CHttpSocket& other);
    virtual ~CHttpSocket();

    // Creates the TCP socket; 0 when the object is connected already.
    int Socket();

    // Looks the host up (IPv4) and connects the socket made by Socket().
    // On a connected object, closes the connection first, so Socket() must
    // be called again before the next Connect.
    int Connect(const char* host, int port);

    // Builds the GET request header into the object and returns it, with
    // its length in length. Returns null (length 0, header empty) when the
    // header would not fit in RequestHeaderCapacity or an argument holds a
    // line break. serverType is not used.
    const char* FormatRequestHeader(const char* host, const char* path, long& length,
                                    const char* cookie = nullptr, const char* referrer = nullptr,
                                    long rangeStart = 0, long rangeEnd = 0, int serverType = 0);

    // Sends header (length bytes; 0 means the whole zero-terminated text),
    // or the stored request header when header is null, then reads the
    // response header.
    int SendRequest(const char* header = nullptr, long length = 0);

    // One receive; closes the connection when it returns 0 or less.
    long Receive(char* buffer, long size);

    int CloseSocket();

    // Copies up to size bytes of the request header, without terminating zero.
    int GetRequestHeader(char* buffer, int size) const;

    // which: 0 sets the receive time-out, anything else the send time-out
    // (which also bounds Connect).
    int SetTimeout(int milliseconds, int which);

    // The response header as received (always zero-terminated). Read from
    // the socket once in the object's life; later calls return the same.
    const char* GetResponseHeader(int& length);

    // Copies the next header line (line feed included, no terminating zero);
    // -1 after the last line, and the next call starts at the status line.
    int GetResponseLine(char* buffer, int size);

    // Copies the value of the first field whose name occurs in the header,
    // zero-terminated and cut to fit in size bytes, and returns the number of
    // characters copied; -1 when there is no such field or no value buffer.
    int GetField(const char* name, char* value, int size);

    // The status code, or -1 before the response header was read or when
    // its status line carries no three-digit code.
    int GetServerState();

    // The system's reason for the last failure that was shown
    // ("Connection refused"); empty before any.
    const char* FailureReason() const { return m_failureReason.c_str(); }

    int Port() const { return m_port; }
    const char* AddressText() const { return m_addressText; }
    bool IsConnected() const { return m_connected != 0; }

private:
    class SharedSocket;

    void ShowError(const char* text, std::string reason);
    int Descriptor() const;
    long SendAll(const char* data, long length);
    void ReadResponseHeader();

    char m_requestHeader[RequestHeaderCapacity] = {};
    char m_responseHeader[ResponseHeaderCapacity + 1] = {};
    int m_port = 80;
    char m_addressText[256] = {};
    int m_connected = 0;
    std::shared_ptr<SharedSocket> m_socket;
    std::shared_ptr<const addrinfo> m_hostEntry;
    int m_linePosition = 0;
    int m_responseRead = 0;
    int m_responseLength = -1;
    pelmo::IMessageBox* m_messageBox; // null: the process's message box
    std::string m_failureReason;
};

namespace pelmo {
using ::CHttpSocket;
} // namespace pelmo
