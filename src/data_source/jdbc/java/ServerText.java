import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.sql.SQLException;

/**
 * Texts between the server and the database. The server's texts are bytes: a String it hands over holds one
 * byte per character (ISO-8859-1), and so must a String it is given. Those bytes are a text's UTF-8, which is
 * what the drivers speak to their databases, so a value reaches the database as the bytes the page sent and
 * comes back as the bytes the database holds. Bytes that are no UTF-8 are refused, never guessed at.
 */
final class ServerText {
    /** SQLSTATE of a character that is not in the repertoire (PostgreSQL gives it for the same bytes). */
    static final String NOT_UTF8 = "22021";

    private ServerText() {
    }

    /** The text the server's bytes (one per character) spell in UTF-8; null stays null. */
    static String of(String serverBytes) throws SQLException {
        return serverBytes == null ? null : of(serverBytes.getBytes(StandardCharsets.ISO_8859_1));
    }

    /** The text the bytes spell in UTF-8; null stays null. */
    static String of(byte[] bytes) throws SQLException {
        if (bytes == null) return null;
        CharsetDecoder decoder = StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT);
        ByteBuffer in = ByteBuffer.wrap(bytes);
        CharBuffer out = CharBuffer.allocate(bytes.length);
        CoderResult result = decoder.decode(in, out, true);
        if (!result.isError()) result = decoder.flush(out);
        if (result.isError()) {
            int at = in.position();
            throw new SQLException(String.format("A text holds bytes that are no UTF-8 (0x%02X at byte %d);"
                    + " JDBC data sources take texts in UTF-8", bytes[at] & 0xFF, at + 1), NOT_UTF8);
        }
        out.flip();
        return out.toString();
    }

    /** The text's UTF-8 bytes. */
    static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    /** The text's UTF-8 bytes as the server reads a String: one byte per character. */
    static String toServer(String text) {
        return text == null ? null : new String(bytes(text), StandardCharsets.ISO_8859_1);
    }
}
