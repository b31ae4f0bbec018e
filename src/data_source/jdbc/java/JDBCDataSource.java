import java.io.File;
import java.io.IOException;
import java.math.BigDecimal;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.SQLTimeoutException;
import java.sql.Statement;
import java.sql.Types;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
import java.util.ServiceLoader;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Executor;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The Java side of one server connection to a database through a JDBC
 * driver. The server makes one object per connection and calls it on the
 * thread of the request that holds the connection; results go back through
 * the native call-backs, which name the connection by the handle the server
 * gave the constructor.
 *
 * jdbc.ini names the data sources: a stanza per data-source name with the
 * driver's connection URL ("url") and, optionally, the driver class
 * ("driver"); the stanza [Drivers] lists the driver archives to load (any
 * key, the archive's absolute path as value) beside those already on the
 * Java VM's class path. Only the data sources named there can be reached.
 *
 * Statements, values and cells cross as the server's bytes, read and
 * written as UTF-8 (ServerText).
 */
public class JDBCDataSource {
    private static final String DRIVERS_STANZA = "drivers";
    private static final byte[] NO_BYTES = new byte[0];
    /** How long a cancelled statement may take to end before its connection is cut. */
    private static final long CANCEL_GRACE_MILLIS = 1000;
    /** Runs a driver's network time-out and abort work on the calling thread. */
    private static final Executor DIRECT = Runnable::run;
    /** Threads of connections that must come within a time: daemons, made as needed. */
    private static final ExecutorService CONNECTING = Executors.newCachedThreadPool(task -> {
        Thread thread = new Thread(task, "quorvel-jdbc-connect");
        thread.setDaemon(true);
        return thread;
    });

    /** One data source of jdbc.ini. */
    private static final class Source {
        String url = "";
        String driver = "";
    }

    private static final Object environmentLock = new Object();
    private static Map<String, Source> sources = new LinkedHashMap<>();
    private static ClassLoader driverLoader = JDBCDataSource.class.getClassLoader();
    private static String initErrorMessage = "";

    private final long peer;
    /** The parameters of the next statement. */
    public BoundParamArray paramsArray = new BoundParamArray();

    private Connection connection;
    /** The statement that runs or delivers its rows now, which cancel() stops from another thread. */
    private volatile Statement running;
    private Statement statement;
    private ResultSet result;
    private int startRow;
    private int defaultIsolation = Connection.TRANSACTION_NONE;
    /** What the connection was opened with, read before its first database switch. */
    private boolean ownKnown;
    private boolean datesAsFields = true;
    /** SQLite keeps a text's bytes as given: its cells are read as those bytes. */
    private boolean textsAsBytes;
    private String ownCatalog;
    private String ownSchema;
    /** PostgreSQL's whole search path, which setSchema cuts to one name; null elsewhere. */
    private String ownSearchPath;
    private boolean postgres;
    /** Milliseconds the next doConnect may take; 0: no bound. */
    private int connectMillis;

    public JDBCDataSource(long peer) {
        this.peer = peer;
    }

    // ---- start-up ----

    /** Reads jdbc.ini and loads the driver archives it lists; false with the reason kept for getInitErrorMessage. */
    public static boolean initJDBCEnvironment(String iniPath) {
        synchronized (environmentLock) {
            initErrorMessage = "";
            try {
                Map<String, Map<String, String>> stanzas = readIni(Paths.get(iniPath));
                Map<String, Source> found = new LinkedHashMap<>();
                List<URL> archives = new ArrayList<>();
                for (Map.Entry<String, Map<String, String>> stanza : stanzas.entrySet()) {
                    if (stanza.getKey().equals(DRIVERS_STANZA)) {
                        for (String archive : stanza.getValue().values()) archives.add(archiveUrl(iniPath, archive));
                        continue;
                    }
                    Source source = new Source();
                    source.url = stanza.getValue().getOrDefault("url", "");
                    source.driver = stanza.getValue().getOrDefault("driver", "");
                    if (source.url.isEmpty()) {
                        throw new IOException(iniPath + ": the data source [" + stanza.getKey() + "] has no url");
                    }
                    found.put(stanza.getKey(), source);
                }
                ClassLoader parent = JDBCDataSource.class.getClassLoader();
                driverLoader = archives.isEmpty() ? parent
                        : new URLClassLoader(archives.toArray(new URL[0]), parent);
                sources = found;
                return true;
            } catch (NoSuchFileException e) {
                initErrorMessage = iniPath + " does not exist; it names the data sources JDBC connections may reach";
                return false;
            } catch (FileSystemException e) {
                // Its message may be the bare path: say what went wrong with it.
                initErrorMessage = "jdbc.ini cannot be read: " + e.getFile()
                        + (e.getReason() != null ? " (" + e.getReason() + ")" : " (" + e.getClass().getSimpleName() + ")");
                return false;
            } catch (IOException | RuntimeException e) {
                initErrorMessage = e.getMessage() != null ? e.getMessage() : e.toString();
                return false;
            }
        }
    }

    public static String getInitErrorMessage() {
        synchronized (environmentLock) {
            return initErrorMessage;
        }
    }

    private static URL archiveUrl(String iniPath, String archive) throws IOException {
        File file = new File(archive);
        if (!file.isAbsolute()) {
            throw new IOException(iniPath + ": the driver archive " + archive + " is not an absolute path");
        }
        if (!file.isFile()) throw new IOException(iniPath + ": the driver archive " + archive + " does not exist");
        try {
            return file.toURI().toURL();
        } catch (MalformedURLException e) {
            throw new IOException(iniPath + ": the driver archive " + archive + " cannot be named: " + e.getMessage());
        }
    }

    /** Stanzas (names in lower case) of key=value lines; ';' and '#' start comment lines. */
    private static Map<String, Map<String, String>> readIni(Path path) throws IOException {
        Map<String, Map<String, String>> stanzas = new LinkedHashMap<>();
        Map<String, String> current = null;
        int number = 0;
        for (String raw : Files.readAllLines(path, StandardCharsets.ISO_8859_1)) {
            ++number;
            String line = raw.trim();
            if (line.isEmpty() || line.startsWith(";") || line.startsWith("#")) continue;
            if (line.startsWith("[")) {
                int end = line.indexOf(']');
                if (end < 2) throw new IOException(path + " line " + number + ": a stanza name is not closed");
                String name = line.substring(1, end).trim().toLowerCase(Locale.ROOT);
                current = stanzas.computeIfAbsent(name, k -> new LinkedHashMap<>());
                continue;
            }
            int equals = line.indexOf('=');
            if (current == null || equals <= 0) {
                throw new IOException(path + " line " + number + ": expected a [stanza] or key=value");
            }
            current.put(line.substring(0, equals).trim().toLowerCase(Locale.ROOT), line.substring(equals + 1).trim());
        }
        return stanzas;
    }

    // ---- connection ----

    public void doConnect(String name, String user, String password) throws SQLException {
        doDisConnect();
        Source source;
        ClassLoader loader;
        synchronized (environmentLock) {
            source = sources.get(name.toLowerCase(Locale.ROOT));
            loader = driverLoader;
        }
        if (source == null) {
            throw new SQLException("The data source \"" + name + "\" is not named in jdbc.ini", "08001");
        }
        Driver driver = findDriver(source, loader);
        Properties properties = new Properties();
        if (user != null && !user.isEmpty()) properties.setProperty("user", ServerText.of(user));
        if (password != null && !password.isEmpty()) properties.setProperty("password", ServerText.of(password));
        // The server binds every value as text and lets the database convert it, as ODBC drivers do;
        // PostgreSQL's driver types such text as varchar unless told otherwise (the URL may still say).
        if (driver.getClass().getName().startsWith("org.postgresql.")) {
            properties.setProperty("stringtype", "unspecified");
            // Its statement waits for its cancel, which waits this long (seconds) for a server that does not
            // answer before cancel() cuts the connection.
            properties.setProperty("cancelSignalTimeout", "1");
        }
        int within = connectMillis;
        connectMillis = 0;
        Connection opened = within > 0 ? connectWithin(driver, source.url, properties, within)
                : driver.connect(source.url, properties);
        if (opened == null) {
            throw new SQLException("The driver " + driver.getClass().getName()
                    + " does not take the URL of the data source \"" + name + "\"", "08001");
        }
        connection = opened;
        ownKnown = false;
        // SQLite keeps dates as the texts it is given; other databases get them as their fields.
        String product = connection.getMetaData().getDatabaseProductName();
        textsAsBytes = "SQLite".equalsIgnoreCase(product);
        postgres = "PostgreSQL".equalsIgnoreCase(product);
        datesAsFields = !textsAsBytes;
        defaultIsolation = connection.getTransactionIsolation();
    }

    /** A bound for the next doConnect, which ends with an SQLTimeoutException when it is reached. */
    public void setConnectTimeout(int milliseconds) {
        connectMillis = Math.max(milliseconds, 1);
    }

    /**
     * The driver's connection, given up after the time: a server that takes the connection and never
     * answers (a hung host) does not hold the caller. One that comes late is closed.
     */
    private static Connection connectWithin(Driver driver, String url, Properties properties, int milliseconds)
            throws SQLException {
        CompletableFuture<Connection> made = CompletableFuture.supplyAsync(() -> {
            try {
                return driver.connect(url, properties);
            } catch (SQLException e) {
                throw new CompletionException(e);
            }
        }, CONNECTING);
        try {
            return made.get(milliseconds, TimeUnit.MILLISECONDS);
        } catch (TimeoutException e) {
            made.thenAccept(JDBCDataSource::closeQuietly);
            throw new SQLTimeoutException("The database did not answer the connection within " + milliseconds
                    + " ms", "08001");
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof SQLException) throw (SQLException) cause;
            throw new SQLException("The JDBC driver failed to connect: " + cause, "08001", cause);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            made.thenAccept(JDBCDataSource::closeQuietly);
            throw new SQLException("The connection was interrupted", "08001", e);
        }
    }

    private static void closeQuietly(Connection c) {
        if (c == null) return;
        try {
            c.close();
        } catch (SQLException e) {
            // Nothing is left to tell: nobody waits for this connection.
        }
    }

    private static Driver findDriver(Source source, ClassLoader loader) throws SQLException {
        if (!source.driver.isEmpty()) {
            try {
                return (Driver) Class.forName(source.driver, true, loader).getDeclaredConstructor().newInstance();
            } catch (ReflectiveOperationException | ClassCastException | LinkageError e) {
                throw new SQLException("The JDBC driver " + source.driver + " cannot be loaded: " + e, "08001");
            }
        }
        for (Driver driver : ServiceLoader.load(Driver.class, loader)) {
            if (driver.acceptsURL(source.url)) return driver;
        }
        throw new SQLException("No JDBC driver takes the URL " + source.url, "08001");
    }

    public void doDisConnect() throws SQLException {
        closeResult();
        Connection closing = connection;
        connection = null;
        if (closing != null) closing.close();
    }

    private Connection open() throws SQLException {
        if (connection == null) throw new SQLException("No connection to the data source is open", "08003");
        return connection;
    }

    /**
     * Makes a database of the server the connection's current one: its catalog where the driver has
     * catalogs, else its schema; an empty name, or the name of the connection's own catalog, goes back to
     * what the connection was opened with. A driver may ignore either setter, so what it reports afterwards
     * decides.
     */
    public void useDatabase(String name) throws SQLException {
        Connection c = open();
        name = ServerText.of(name);
        if (!ownKnown) {
            ownCatalog = c.getCatalog();
            ownSchema = schemaOf(c);
            ownSearchPath = postgres ? searchPathOf(c) : null;
            ownKnown = true;
        }
        if (name.isEmpty() || name.equals(ownCatalog)) {
            restoreOwnDatabase(c);
            return;
        }
        c.setCatalog(name);
        if (name.equals(c.getCatalog())) return;
        restoreOwnDatabase(c);
        try {
            c.setSchema(name);
        } catch (SQLFeatureNotSupportedException e) {
            // Neither catalogs nor schemas: the message below says so.
        }
        if (name.equals(schemaOf(c))) return;
        restoreOwnDatabase(c);
        throw new SQLException("The database \"" + name + "\" cannot be selected: the driver knows neither a catalog"
                + " nor a schema of that name", "3D000");
    }

    private void restoreOwnDatabase(Connection c) throws SQLException {
        if (ownCatalog != null && !ownCatalog.equals(c.getCatalog())) c.setCatalog(ownCatalog);
        if (ownSearchPath != null) {
            if (!ownSearchPath.equals(searchPathOf(c))) setSearchPath(c, ownSearchPath);
            return;
        }
        String schema = schemaOf(c);
        if (ownSchema != null && !ownSchema.equals(schema)) c.setSchema(ownSchema);
    }

    private static String searchPathOf(Connection c) throws SQLException {
        try (Statement s = c.createStatement(); ResultSet rows = s.executeQuery("SHOW search_path")) {
            return rows.next() ? rows.getString(1) : "";
        }
    }

    /** The path as the server gave it, handed over as a value, never as SQL text. */
    private static void setSearchPath(Connection c, String path) throws SQLException {
        try (PreparedStatement s = c.prepareStatement("SELECT set_config('search_path', ?, false)")) {
            s.setString(1, path);
            s.execute();
        }
    }

    private static String schemaOf(Connection c) throws SQLException {
        try {
            return c.getSchema();
        } catch (SQLFeatureNotSupportedException | AbstractMethodError e) {
            return null;
        }
    }

    /**
     * Stops the statement that runs now (the request's time limit, or the server stopping). A database
     * that takes no cancel (a hung host) would leave the statement waiting: when it has not ended within a
     * short grace, the connection is cut (Connection.abort), which ends the wait.
     */
    public void cancel() throws SQLException {
        Statement s = running;
        if (s == null) return;
        Thread polite = new Thread(() -> {
            try {
                s.cancel();
            } catch (SQLException | RuntimeException e) {
                // A statement that ended meanwhile refuses the cancel.
            }
        }, "quorvel-jdbc-cancel");
        polite.setDaemon(true);
        polite.start();
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(CANCEL_GRACE_MILLIS);
        try {
            while (running == s && System.nanoTime() < end) Thread.sleep(10);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        Connection c = connection;
        if (running != s || c == null) return;
        try {
            c.abort(DIRECT);
        } catch (SQLFeatureNotSupportedException | AbstractMethodError e) {
            // A driver without abort keeps waiting for its cancel.
        }
    }

    /**
     * The alive check: runs the statement with the driver's network time-out set to the given
     * milliseconds where the driver has one, so that a database that does not answer ends the check.
     */
    public int probe(String sql, int milliseconds) throws SQLException {
        Connection c = open();
        int before;
        try {
            before = c.getNetworkTimeout();
            c.setNetworkTimeout(DIRECT, milliseconds);
        } catch (SQLFeatureNotSupportedException | AbstractMethodError e) {
            before = -1;
        }
        try {
            return doExecuteCount(sql);
        } finally {
            if (before >= 0) {
                try {
                    c.setNetworkTimeout(DIRECT, before);
                } catch (SQLException e) {
                    // A check that timed out left no link to set it on.
                }
            }
        }
    }

    public boolean isConnectionAlive() {
        try {
            return connection != null && connection.isValid(10);
        } catch (SQLException e) {
            return false;
        }
    }

    // ---- transactions ----

    public void setAutoCommit(boolean on) throws SQLException {
        open().setAutoCommit(on);
    }

    public void doCommit() throws SQLException {
        Connection c = open();
        if (!c.getAutoCommit()) c.commit();
    }

    public void doRollback() throws SQLException {
        Connection c = open();
        if (!c.getAutoCommit()) c.rollback();
    }

    /** A transaction ended: its isolation level goes back to the connection's own. */
    public void clearTransactionConnection() throws SQLException {
        Connection c = open();
        if (defaultIsolation != Connection.TRANSACTION_NONE && c.getTransactionIsolation() != defaultIsolation) {
            c.setTransactionIsolation(defaultIsolation);
        }
    }

    /** The server's levels: 2 serializable, 1 read committed; others leave the driver's default. */
    public void setTransactionIsolation(int level) throws SQLException {
        Connection c = open();
        int wanted = level == 2 ? Connection.TRANSACTION_SERIALIZABLE
                : level == 1 ? Connection.TRANSACTION_READ_COMMITTED : Connection.TRANSACTION_NONE;
        if (wanted == Connection.TRANSACTION_NONE) return;
        if (!c.getMetaData().supportsTransactionIsolationLevel(wanted)) return;
        c.setTransactionIsolation(wanted);
    }

    // ---- statements ----

    /**
     * Runs a statement; a query answers the number in its first column, anything else its update count. The
     * parameters stay bound for the statement that follows (a search counts its rows first).
     */
    public int doExecuteCount(String sql) throws SQLException {
        closeResult();
        sql = ServerText.of(sql);
        List<BoundParamArray.Param> bound = paramsArray.current();
        try (Statement s = prepare(sql, bound)) {
            if (!runCancellable(s, sql)) return Math.max(s.getUpdateCount(), 0);
            try (ResultSet rows = s.getResultSet()) {
                if (!rows.next()) return 0;
                String first = rows.getString(1);
                try {
                    return first == null ? 0 : new BigDecimal(first.trim()).intValue();
                } catch (NumberFormatException e) {
                    return 0;
                }
            }
        }
    }

    /**
     * Runs a statement; its rows wait for doFetchAllRows. Rows from startRow to lastRow are kept (0: no
     * limit). Answers the update count (-1 for a query).
     */
    public int doExecute(String sql, int startRow, int lastRow, int kind) throws SQLException {
        closeResult();
        List<BoundParamArray.Param> bound = paramsArray.take();
        sql = ServerText.of(sql);
        Statement s = prepare(sql, bound);
        try {
            if (lastRow > 0) s.setMaxRows(lastRow);
            boolean rows = runCancellable(s, sql);
            if (s instanceof CallableStatement) deliverOutputParameters((CallableStatement) s, bound);
            if (rows) {
                statement = s;
                result = s.getResultSet();
                this.startRow = startRow;
                s = null;
                return -1;
            }
            return s.getUpdateCount();
        } finally {
            if (s != null) s.close();
        }
    }

    private Statement prepare(String sql, List<BoundParamArray.Param> bound) throws SQLException {
        Connection c = open();
        if (bound.isEmpty()) return c.createStatement();
        PreparedStatement p = BoundParamArray.hasOutput(bound) ? c.prepareCall(sql) : c.prepareStatement(sql);
        try {
            BoundParamArray.applyTo(bound, p, datesAsFields);
        } catch (SQLException | RuntimeException e) {
            p.close();
            throw e;
        }
        return p;
    }

    private boolean runCancellable(Statement s, String sql) throws SQLException {
        running = s;
        try {
            return s instanceof PreparedStatement ? ((PreparedStatement) s).execute() : s.execute(sql);
        } finally {
            running = null;
        }
    }

    private void deliverOutputParameters(CallableStatement call, List<BoundParamArray.Param> bound)
            throws SQLException {
        for (int i = 0; i < bound.size(); ++i) {
            BoundParamArray.Param p = bound.get(i);
            if (!p.returnsValue()) continue;
            if (isBinary(p.sqlType)) {
                byte[] value = call.getBytes(i + 1);
                if (value != null) setNewParameterBinValue(peer, i, value);
            } else {
                String value = call.getString(i + 1);
                if (value != null) setNewParameterValue(peer, i, ServerText.toServer(value));
            }
        }
    }

    // ---- results ----

    /** Hands the current result to the server: the column names (row 0), then the rows from 1. */
    public void doFetchAllRows() throws SQLException {
        ResultSet rows = result;
        if (rows == null) return;
        running = statement;
        try {
            ResultSetMetaData meta = rows.getMetaData();
            int columns = meta.getColumnCount();
            int[] types = new int[columns + 1];
            for (int c = 1; c <= columns; ++c) {
                types[c] = meta.getColumnType(c);
                setColumnName(peer, c, ServerText.toServer(meta.getColumnLabel(c)));
            }
            for (int skip = startRow - 1; skip > 0; --skip) {
                if (!rows.next()) return;
            }
            for (int row = 1; rows.next(); ++row) {
                for (int c = 1; c <= columns; ++c) deliverCell(rows, row, c, types[c]);
            }
        } finally {
            running = null;
            closeResult();
        }
    }

    private void deliverCell(ResultSet rows, int row, int column, int type) throws SQLException {
        if (isBinary(type) || (textsAsBytes && isCharacter(type))) {
            byte[] bytes = rows.getBytes(column);
            if (bytes != null) {
                setColumnBinValue(peer, row, column, type, bytes);
                return;
            }
        }
        String text = cellText(rows, column, type);
        // Every cell is delivered, NULL as an empty one, so that rows never fall behind.
        setColumnBinValue(peer, row, column, type, text != null ? ServerText.bytes(text) : NO_BYTES);
    }

    private static String cellText(ResultSet rows, int column, int type) throws SQLException {
        try {
            switch (type) {
                case Types.NUMERIC:
                case Types.DECIMAL: {
                    BigDecimal value = rows.getBigDecimal(column);
                    return value != null ? value.toPlainString() : null;
                }
                // Dates cross as their fields, in the proleptic calendar: java.sql.Date and Timestamp
                // would move the days before 15 October 1582 to the Julian calendar.
                case Types.DATE: {
                    LocalDate value = rows.getObject(column, LocalDate.class);
                    return value != null ? dateText(value) : null;
                }
                case Types.TIME: {
                    LocalTime value = rows.getObject(column, LocalTime.class);
                    return value != null ? timeText(value) : null;
                }
                case Types.TIMESTAMP: {
                    LocalDateTime value = rows.getObject(column, LocalDateTime.class);
                    return value != null ? dateText(value.toLocalDate()) + " " + timeText(value.toLocalTime()) : null;
                }
                default:
                    return rows.getString(column);
            }
        } catch (SQLException | RuntimeException e) {
            // A driver that keeps such values as text (SQLite) gives them as they stand.
            return rows.getString(column);
        }
    }

    /** Year, month and day as the server reads them: "1500-01-01", "10000-01-01", "-44-03-15". */
    static String dateText(LocalDate date) {
        return String.format(Locale.ROOT, "%04d-%02d-%02d", date.getYear(), date.getMonthValue(), date.getDayOfMonth());
    }

    static String timeText(LocalTime time) {
        String text = String.format(Locale.ROOT, "%02d:%02d:%02d", time.getHour(), time.getMinute(), time.getSecond());
        return time.getNano() == 0 ? text : text + String.format(Locale.ROOT, ".%09d", time.getNano());
    }

    private static boolean isCharacter(int type) {
        return type == Types.CHAR || type == Types.VARCHAR || type == Types.LONGVARCHAR || type == Types.NCHAR
                || type == Types.NVARCHAR || type == Types.LONGNVARCHAR || type == Types.CLOB || type == Types.NCLOB;
    }

    private static boolean isBinary(int type) {
        return type == Types.BINARY || type == Types.VARBINARY || type == Types.LONGVARBINARY || type == Types.BLOB;
    }

    private void closeResult() throws SQLException {
        ResultSet rows = result;
        Statement s = statement;
        result = null;
        statement = null;
        try {
            if (rows != null) rows.close();
        } finally {
            if (s != null) s.close();
        }
    }

    // ---- what the server asks about the database ----

    public String getDBMSName() throws SQLException {
        return open().getMetaData().getDatabaseProductName();
    }

    public String getDBMSVersion() throws SQLException {
        return open().getMetaData().getDatabaseProductVersion();
    }

    /** SQL-92 levels the driver claims: 1 entry, 2 intermediate, 3 full; 0 none. */
    public int getDBMSGrammarSupport() throws SQLException {
        DatabaseMetaData meta = open().getMetaData();
        if (meta.supportsANSI92FullSQL()) return 3;
        if (meta.supportsANSI92IntermediateSQL()) return 2;
        return meta.supportsANSI92EntryLevelSQL() ? 1 : 0;
    }

    /** The database's limit of connections; 0 when it has none or does not say. */
    public int getMaxConnections() throws SQLException {
        return open().getMetaData().getMaxConnections();
    }

    // ---- call-backs into the server ----

    private native void setColumnName(long peer, int column, String name);

    private native void setColumnValue(long peer, int row, int column, int sqlType, String value);

    private native void setColumnBinValue(long peer, int row, int column, int sqlType, byte[] value);

    private native void setNewParameterValue(long peer, int index, String value);

    private native void setNewParameterBinValue(long peer, int index, byte[] value);
}
