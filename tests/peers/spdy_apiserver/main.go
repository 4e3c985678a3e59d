// A stand-in Kubernetes API server for the port-forward tests, built on the
// SPDY library Kubernetes itself grew from (docker/spdystream) and on gorilla
// websocket, so the client under test meets SPDY and WebSocket code that is not
// its own.
//
// It makes its own cluster CA, serves TLS with a certificate from it, answers
// the Endpoints object given on the command line, upgrades the pods'
// "portforward" subresource (SPDY/3.1, or the WebSocket tunnel carrying SPDY),
// pairs the error and data streams by their headers as the port-forward
// protocol does, and joins each data stream to a local HTTPS token service.
//
// On start it prints one JSON line: {"server": URL, "ca": PEM}. Afterwards it
// prints one JSON line per event ({"event": "portforward", "pod": "ns/name",
// "via": "spdy"|"websocket"}, {"event": "sts-request", "body": ...}). It stops
// when its standard input closes.
package main

import (
	"bufio"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/docker/spdystream"
	"github.com/gorilla/websocket"
)

var (
	endpointsFile = flag.String("endpoints", "", "file holding the Endpoints object to serve")
	bearer        = flag.String("token", "", "bearer token the API server requires (empty: any)")
	spdyMode      = flag.String("spdy", "accept", "accept | refuse: the SPDY upgrade")
	wsMode        = flag.String("websocket", "accept", "accept | refuse: the WebSocket tunnel")
	podError      = flag.String("pod-error", "", "message the pod writes on the error stream")
	stsMode       = flag.String("sts", "ok", "ok | 404 | 400desc | 400empty | 500text | 200string | hang")
	stsCert       = flag.String("sts-cert", "good", "good | other-ca | wrong-name")
	tunnelFault   = flag.String("fault", "", "'' | garbage | goaway | late-error: misbehaviour after the data stream opens")
)

var (
	outMu sync.Mutex
	// Handshakes that clients abandon on purpose are not news.
	quiet = log.New(io.Discard, "", 0)
)

func emit(v map[string]string) {
	outMu.Lock()
	defer outMu.Unlock()
	b, _ := json.Marshal(v)
	fmt.Println(string(b))
}

type authority struct {
	cert *x509.Certificate
	key  *ecdsa.PrivateKey
	pem  string
}

func newAuthority(name string) *authority {
	key, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	tmpl := &x509.Certificate{
		SerialNumber:          big.NewInt(time.Now().UnixNano()),
		Subject:               pkix.Name{CommonName: name},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(24 * time.Hour),
		IsCA:                  true,
		KeyUsage:              x509.KeyUsageCertSign,
		BasicConstraintsValid: true,
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	if err != nil {
		panic(err)
	}
	cert, _ := x509.ParseCertificate(der)
	return &authority{cert, key, string(pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der}))}
}

func (a *authority) leaf(names ...string) tls.Certificate {
	key, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	tmpl := &x509.Certificate{
		SerialNumber: big.NewInt(time.Now().UnixNano()),
		Subject:      pkix.Name{CommonName: "server"},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	for _, name := range names {
		if ip := net.ParseIP(name); ip != nil {
			tmpl.IPAddresses = append(tmpl.IPAddresses, ip)
		} else {
			tmpl.DNSNames = append(tmpl.DNSNames, name)
		}
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, a.cert, &key.PublicKey, a.key)
	if err != nil {
		panic(err)
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}

// The token service inside the "pod": plain HTTPS on loopback.
func startTokenService(cluster *authority) string {
	var cert tls.Certificate
	switch *stsCert {
	case "other-ca":
		cert = newAuthority("other").leaf("127.0.0.1")
	case "wrong-name":
		cert = cluster.leaf("127.0.0.2")
	default:
		cert = cluster.leaf("127.0.0.1")
	}
	mux := http.NewServeMux()
	mux.HandleFunc("/sts/v1beta/token", func(w http.ResponseWriter, r *http.Request) {
		body, _ := io.ReadAll(r.Body)
		emit(map[string]string{"event": "sts-request", "method": r.Method, "contentType": r.Header.Get("Content-Type"), "body": string(body)})
		w.Header().Set("Content-Type", "application/json")
		switch *stsMode {
		case "404":
			w.WriteHeader(404)
			io.WriteString(w, `{"errorDescription":"not here"}`)
		case "400desc":
			w.WriteHeader(400)
			io.WriteString(w, `{"error":"invalid_request","errorDescription":"invalid LDAP credentials"}`)
		case "400empty":
			w.WriteHeader(400)
			io.WriteString(w, `{}`)
		case "500text":
			w.Header().Set("Content-Type", "text/plain")
			w.WriteHeader(500)
			io.WriteString(w, "internal failure")
		case "200string":
			io.WriteString(w, `{"accessToken":"issued-token","expiresIn":"3600"}`)
		case "hang":
			<-r.Context().Done()
		default:
			io.WriteString(w, `{"accessToken":"issued-token","issuedTokenType":"urn:ietf:params:oauth:token-type:access_token","tokenType":"Bearer","expiresIn":3725}`)
		}
	})
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	srv := &http.Server{Handler: mux, TLSConfig: &tls.Config{Certificates: []tls.Certificate{cert}}, ErrorLog: quiet}
	go srv.ServeTLS(ln, "", "")
	return ln.Addr().String()
}

// forward serves the streams of one port-forward connection.
func forward(conn *spdystream.Connection, raw io.Closer, tokenService string) {
	var mu sync.Mutex
	errorStreams := map[string]*spdystream.Stream{}
	conn.Serve(func(stream *spdystream.Stream) {
		h := stream.Headers()
		id := h.Get("requestID")
		valid := h.Get("port") == "15001" && id != ""
		if valid && h.Get("streamType") == "error" {
			// Known before the reply goes out: spdystream runs the handlers of
			// new streams on several goroutines, and the client opens the data
			// stream as soon as it has this reply.
			mu.Lock()
			errorStreams[id] = stream
			mu.Unlock()
		}
		stream.SendReply(http.Header{}, false)
		if !valid {
			stream.Reset()
			return
		}
		switch h.Get("streamType") {
		case "error":
			// Registered above; it waits for its data stream.
		case "data":
			mu.Lock()
			errStream := errorStreams[id]
			mu.Unlock()
			if errStream == nil { // the error stream must come first
				stream.Reset()
				return
			}
			go joinData(conn, raw, stream, errStream, tokenService)
		default:
			stream.Reset()
		}
	})
}

func joinData(conn *spdystream.Connection, raw io.Closer, data, errStream *spdystream.Stream, tokenService string) {
	if *podError != "" {
		errStream.Write([]byte(*podError))
		errStream.Close()
		return
	}
	switch *tunnelFault {
	case "garbage":
		// Not a SPDY frame: a control bit with version 0x7f7f.
		conn.Close()
		return
	case "goaway":
		// Once the client has started talking on the data stream: GOAWAY, then
		// the connection ends.
		data.Read(make([]byte, 1))
		conn.Close()
		raw.Close()
		return
	}
	target, err := net.Dial("tcp", tokenService)
	if err != nil {
		errStream.Write([]byte(err.Error()))
		errStream.Close()
		return
	}
	go func() {
		buf := make([]byte, 32*1024)
		complained := false
		for {
			n, err := data.Read(buf)
			if n > 0 {
				target.Write(buf[:n])
				if *tunnelFault == "late-error" && !complained {
					// Long after the dial handed the connection out.
					errStream.Write([]byte("late complaint"))
					errStream.Close()
					complained = true
				}
			}
			if err != nil {
				break
			}
		}
		target.(*net.TCPConn).CloseWrite()
	}()
	io.Copy(data, target)
	data.Close()
	errStream.Close()
}

// hijackedConn reads what the HTTP server had already buffered before the
// connection itself: the client may send its first frames as soon as it sees
// the 101 answer, and net/http's background read can take them before Hijack.
type hijackedConn struct {
	net.Conn
	reader *bufio.Reader
}

func (c *hijackedConn) Read(p []byte) (int, error) { return c.reader.Read(p) }

// wsConn carries SPDY bytes in binary WebSocket messages.
type wsConn struct {
	*websocket.Conn
	pending []byte
	wmu     sync.Mutex
}

func (c *wsConn) Read(p []byte) (int, error) {
	for len(c.pending) == 0 {
		kind, msg, err := c.ReadMessage()
		if err != nil {
			return 0, io.EOF
		}
		if kind == websocket.BinaryMessage {
			c.pending = msg
		}
	}
	n := copy(p, c.pending)
	c.pending = c.pending[n:]
	return n, nil
}

func (c *wsConn) Write(p []byte) (int, error) {
	c.wmu.Lock()
	defer c.wmu.Unlock()
	if err := c.WriteMessage(websocket.BinaryMessage, p); err != nil {
		return 0, err
	}
	return len(p), nil
}

func (c *wsConn) SetDeadline(t time.Time) error {
	c.SetReadDeadline(t)
	return c.SetWriteDeadline(t)
}

func main() {
	flag.Parse()
	endpoints, err := os.ReadFile(*endpointsFile)
	if err != nil {
		panic(err)
	}
	cluster := newAuthority("cluster")
	tokenService := startTokenService(cluster)

	mux := http.NewServeMux()
	mux.HandleFunc("/api/v1/", func(w http.ResponseWriter, r *http.Request) {
		if *bearer != "" && r.Header.Get("Authorization") != "Bearer "+*bearer {
			w.WriteHeader(401)
			io.WriteString(w, `{"kind":"Status","status":"Failure","message":"Unauthorized","code":401}`)
			return
		}
		parts := strings.Split(strings.TrimPrefix(r.URL.Path, "/api/v1/"), "/")
		if len(parts) == 4 && parts[0] == "namespaces" && parts[2] == "endpoints" && r.Method == "GET" {
			if parts[1] != "orvane-identity-service" || parts[3] != "qen" {
				w.WriteHeader(404)
				io.WriteString(w, `{"kind":"Status","status":"Failure","message":"endpoints not found","code":404}`)
				return
			}
			emit(map[string]string{"event": "endpoints", "authorization": r.Header.Get("Authorization")})
			w.Header().Set("Content-Type", "application/json")
			w.Write(endpoints)
			return
		}
		if len(parts) == 5 && parts[0] == "namespaces" && parts[2] == "pods" && parts[4] == "portforward" {
			pod := parts[1] + "/" + parts[3]
			if websocket.IsWebSocketUpgrade(r) {
				serveWebSocket(w, r, pod, tokenService)
				return
			}
			serveSpdy(w, r, pod, tokenService)
			return
		}
		w.WriteHeader(404)
	})
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	srv := &http.Server{
		Handler:      mux,
		TLSConfig:    &tls.Config{Certificates: []tls.Certificate{cluster.leaf("127.0.0.1", "apiserver.test")}},
		TLSNextProto: map[string]func(*http.Server, *tls.Conn, http.Handler){}, // HTTP/1.1 only
		ErrorLog:     quiet,
	}
	go srv.ServeTLS(ln, "", "")
	emit(map[string]string{"server": "https://" + ln.Addr().String(), "ca": cluster.pem})

	io.Copy(io.Discard, bufio.NewReader(os.Stdin))
}

func serveSpdy(w http.ResponseWriter, r *http.Request, pod, tokenService string) {
	if *spdyMode == "refuse" || r.Method != "POST" ||
		!strings.EqualFold(r.Header.Get("Upgrade"), "SPDY/3.1") ||
		!strings.Contains(strings.ToLower(r.Header.Get("Connection")), "upgrade") ||
		r.Header.Get("X-Stream-Protocol-Version") != "portforward.k8s.io" {
		w.WriteHeader(403)
		io.WriteString(w, "upgrade refused by policy")
		return
	}
	hijacker := w.(http.Hijacker)
	w.Header().Set("Connection", "Upgrade")
	w.Header().Set("Upgrade", "SPDY/3.1")
	w.Header().Set("X-Stream-Protocol-Version", "portforward.k8s.io")
	w.WriteHeader(http.StatusSwitchingProtocols)
	conn, buffered, err := hijacker.Hijack()
	if err != nil {
		return
	}
	emit(map[string]string{"event": "portforward", "pod": pod, "via": "spdy"})
	if *tunnelFault == "garbage" {
		buffered.Flush()
		conn.Write([]byte("\x80\x7f\x7f\x7f\x00\x00\x00\x04junk"))
		io.Copy(io.Discard, conn) // until the client gives up on the connection
		conn.Close()
		return
	}
	spdyConn, err := spdystream.NewConnection(&hijackedConn{Conn: conn, reader: buffered.Reader}, true)
	if err != nil {
		conn.Close()
		return
	}
	forward(spdyConn, conn, tokenService)
	emit(map[string]string{"event": "connection-closed", "pod": pod})
}

func serveWebSocket(w http.ResponseWriter, r *http.Request, pod, tokenService string) {
	if *wsMode == "refuse" {
		w.WriteHeader(400)
		io.WriteString(w, "websocket tunnel not enabled")
		return
	}
	upgrader := websocket.Upgrader{Subprotocols: []string{"SPDY/3.1+portforward.k8s.io"}}
	ws, err := upgrader.Upgrade(w, r, nil)
	if err != nil {
		return
	}
	if ws.Subprotocol() != "SPDY/3.1+portforward.k8s.io" {
		ws.Close()
		return
	}
	emit(map[string]string{"event": "portforward", "pod": pod, "via": "websocket"})
	spdyConn, err := spdystream.NewConnection(&wsConn{Conn: ws}, true)
	if err != nil {
		ws.Close()
		return
	}
	forward(spdyConn, ws, tokenService)
	emit(map[string]string{"event": "connection-closed", "pod": pod})
}
