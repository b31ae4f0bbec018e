import java.nio.charset.StandardCharsets;
import java.sql.CallableStatement;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.Types;
import java.util.ArrayList;
import java.util.List;

/**
 * The parameters bound for the next statement of one connection, in binding
 * order. The server adds them one by one before it runs the statement; the
 * statement takes them and the list starts again empty.
 */
public class BoundParamArray {
    /** Parameter directions as the server numbers them. */
    static final int INPUT = 0;
    static final int OUTPUT = 1;

    static final class Param {
        final String text;
        final byte[] bytes;
        final int sqlType;
        final int direction;
        final int size;
        final int scale;

        Param(String text, byte[] bytes, int sqlType, int direction, int size, int scale) {
            this.text = text;
            this.bytes = bytes;
            this.sqlType = sqlType;
            this.direction = direction;
            this.size = size;
            this.scale = scale;
        }

        boolean returnsValue() {
            return direction != INPUT;
        }

        boolean takesValue() {
            return direction != OUTPUT;
        }
    }

    private final List<Param> params = new ArrayList<>();

    /** A parameter whose value is text. Answers its 1-based position. */
    public int addBoundParam(boolean first, String value, int sqlType, int direction, int size, int scale,
                             boolean bindFlag) {
        if (first) params.clear();
        params.add(new Param(value, null, sqlType, direction, size, scale));
        return params.size();
    }

    /** A parameter whose value is bytes. */
    public int addBoundParam(boolean first, byte[] value, int sqlType, int direction, int size, int scale,
                             boolean bindFlag) {
        if (first) params.clear();
        params.add(new Param(null, value, sqlType, direction, size, scale));
        return params.size();
    }

    /** A large-object parameter with the driver's two extra texts, which plain JDBC does not need. */
    public int addBoundParam(boolean first, byte[] value, int sqlType, int direction, int size, int scale,
                             boolean bindFlag, String text1, String text2) {
        return addBoundParam(first, value, sqlType, direction, size, scale, bindFlag);
    }

    /** The parameters bound so far, which stay bound. */
    List<Param> current() {
        return new ArrayList<>(params);
    }

    /** The parameters bound so far; the list starts again empty. */
    List<Param> take() {
        List<Param> taken = new ArrayList<>(params);
        params.clear();
        return taken;
    }

    static boolean hasOutput(List<Param> params) {
        for (Param p : params) {
            if (p.returnsValue()) return true;
        }
        return false;
    }

    /** Sets every parameter's value on the statement and registers the ones that return a value. */
    static void applyTo(List<Param> params, PreparedStatement statement) throws SQLException {
        for (int i = 0; i < params.size(); ++i) {
            Param p = params.get(i);
            int position = i + 1;
            if (p.returnsValue()) {
                ((CallableStatement) statement).registerOutParameter(position, outType(p.sqlType));
            }
            if (p.takesValue()) setValue(statement, position, p);
        }
    }

    private static int outType(int sqlType) {
        return sqlType == Types.OTHER ? Types.VARCHAR : sqlType;
    }

    private static void setValue(PreparedStatement statement, int position, Param p) throws SQLException {
        switch (p.sqlType) {
            case Types.BINARY:
            case Types.VARBINARY:
            case Types.LONGVARBINARY:
            case Types.BLOB:
                if (p.bytes == null) {
                    statement.setNull(position, p.sqlType);
                } else {
                    statement.setBytes(position, p.bytes);
                }
                return;
            case Types.CHAR:
            case Types.VARCHAR:
            case Types.LONGVARCHAR:
            case Types.CLOB:
            case Types.OTHER: {
                String text = p.text != null ? p.text
                        : p.bytes != null ? new String(p.bytes, StandardCharsets.ISO_8859_1) : null;
                if (text == null) {
                    statement.setNull(position, p.sqlType == Types.OTHER ? Types.VARCHAR : p.sqlType);
                } else {
                    statement.setString(position, text);
                }
                return;
            }
            default:
                if (p.text == null || p.text.isEmpty()) {
                    statement.setNull(position, p.sqlType);
                } else {
                    // The driver turns the text into the parameter's type.
                    statement.setObject(position, p.text, p.sqlType);
                }
        }
    }
}
