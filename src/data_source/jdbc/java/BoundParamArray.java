import java.sql.CallableStatement;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.Types;
import java.time.DateTimeException;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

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

    /**
     * Sets every parameter's value on the statement and registers the ones that return a value; with
     * datesAsFields a date, time or timestamp text goes as its fields (java.time), else as text.
     */
    static void applyTo(List<Param> params, PreparedStatement statement, boolean datesAsFields)
            throws SQLException {
        for (int i = 0; i < params.size(); ++i) {
            Param p = params.get(i);
            int position = i + 1;
            if (p.returnsValue()) {
                ((CallableStatement) statement).registerOutParameter(position, outType(p.sqlType));
            }
            if (p.takesValue()) setValue(statement, position, p, datesAsFields);
        }
    }

    /** "year-month-day", with a time of "hour:minute[:second[.fraction]]" after a blank or a T. */
    private static final Pattern DATE_TIME = Pattern.compile(
            "\\s*([+-]?\\d{1,9})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,9}))?)?)?\\s*");
    private static final Pattern TIME = Pattern.compile(
            "\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,9}))?)?\\s*");

    /** The LocalDate, LocalDateTime or LocalTime of a bound text; null when it is none. */
    static Object temporalOf(String text, int sqlType) {
        try {
            if (sqlType == Types.TIME) {
                Matcher m = TIME.matcher(text);
                return m.matches() ? LocalTime.of(number(m.group(1)), number(m.group(2)), number(m.group(3)),
                        nanos(m.group(4))) : null;
            }
            if (sqlType != Types.DATE && sqlType != Types.TIMESTAMP) return null;
            Matcher m = DATE_TIME.matcher(text);
            if (!m.matches()) return null;
            LocalDate date = LocalDate.of(Integer.parseInt(m.group(1)), number(m.group(2)), number(m.group(3)));
            if (sqlType == Types.DATE) return m.group(4) == null ? date : null;
            LocalTime time = m.group(4) == null ? LocalTime.MIDNIGHT
                    : LocalTime.of(number(m.group(4)), number(m.group(5)), number(m.group(6)), nanos(m.group(7)));
            return LocalDateTime.of(date, time);
        } catch (DateTimeException | NumberFormatException e) {
            return null;
        }
    }

    private static int number(String digits) {
        return digits == null ? 0 : Integer.parseInt(digits);
    }

    private static int nanos(String fraction) {
        if (fraction == null) return 0;
        StringBuilder digits = new StringBuilder(fraction);
        while (digits.length() < 9) digits.append('0');
        return Integer.parseInt(digits.toString());
    }

    private static int outType(int sqlType) {
        return sqlType == Types.OTHER ? Types.VARCHAR : sqlType;
    }

    private static void setValue(PreparedStatement statement, int position, Param p, boolean datesAsFields)
            throws SQLException {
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
                String text = p.text != null ? ServerText.of(p.text) : ServerText.of(p.bytes);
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
                    return;
                }
                String text = ServerText.of(p.text);
                // Dates go as their fields (java.sql.Date would take the days before 15 October 1582
                // for Julian ones); a text that is no date of this form goes to the driver as it is.
                Object temporal = datesAsFields ? temporalOf(text, p.sqlType) : null;
                if (temporal != null) {
                    statement.setObject(position, temporal);
                } else {
                    // The driver turns the text into the parameter's type.
                    statement.setObject(position, text, p.sqlType);
                }
        }
    }
}
